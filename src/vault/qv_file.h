// The .qv shortcut file: one YAML document per shortcut.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "vault/shortcut.h"
#include "vault/yaml_tree.h"

namespace quarvel {

/// A step as its file holds it: no id.
struct QvStep {
  std::string type;
  std::string title;
  std::string value;
  std::optional<std::string> parameter;
  json::StringMap params;

  bool operator==(const QvStep&) const = default;
};

/// A shortcut as its file holds it: no category, no actionsCount.
struct QvShortcut {
  std::string id;
  std::string name;
  std::string icon;
  std::string color;
  std::optional<std::string> description;
  std::vector<QvStep> steps;

  bool operator==(const QvShortcut&) const = default;
};

/// Category of the vault's root files and of shortcuts with a blank category.
inline constexpr std::string_view kDefaultFolder = "Starter Shortcuts";

/// Decoders of the two mappings; their error texts are for tests only.
std::expected<QvShortcut, std::string> read_qv_shortcut(const yaml::Document& doc,
                                                        const yaml::Node& node);
std::expected<QvStep, std::string> read_qv_step(const yaml::Document& doc, const yaml::Node& node);

/// Reads a file's text with the full YAML reader only (what the quick reader
/// of the writer's own layout must agree with).
std::expected<QvShortcut, std::string> read_qv_text(std::string_view text);

/// The shortcut's file text, or the YAML writer's error text.
std::expected<std::string, std::string> write_qv_shortcut(const Shortcut& shortcut);

/// The shortcut that a file's text holds, read for `category`; nothing when
/// the text is not exactly one valid shortcut document in UTF-8.
std::optional<Shortcut> parse_shortcut_text(std::string_view text, std::string_view category);

/// Reads one file (never blocking on a FIFO or device, never changing it).
std::optional<Shortcut> load_shortcut_file(const std::filesystem::path& path,
                                           std::string_view category);

}  // namespace quarvel
