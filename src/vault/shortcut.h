// The shortcut and step records, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quarvel {

struct ShortcutStep {
  std::string id;
  std::string type;
  std::string title;
  std::string value;
  std::optional<std::string> parameter;
  json::StringMap params;

  bool operator==(const ShortcutStep&) const = default;
};

struct Shortcut {
  std::string id;
  std::string name;
  std::string icon;
  std::string color;
  std::uint32_t actions_count = 0;
  std::optional<std::string> description;
  std::string category;
  std::vector<ShortcutStep> steps;

  bool operator==(const Shortcut&) const = default;
};

/// Reads one record at the reader's position and leaves what follows.
json::Result<Shortcut> read_shortcut_json(json::Reader& reader);
json::Result<ShortcutStep> read_shortcut_step_json(json::Reader& reader);
/// Reads a whole JSON text holding one record.
std::expected<Shortcut, std::string> read_shortcut_text(std::string_view text);
/// Reads an already parsed value; the error text has no position.
std::expected<Shortcut, std::string> read_shortcut_value(const json::Value& value);
std::expected<ShortcutStep, std::string> read_shortcut_step_value(const json::Value& value);

/// Indented form at nesting `depth`; nothing follows the closing brace.
void write_shortcut_pretty(const Shortcut& shortcut, std::string& out, int depth = 0);
void write_shortcut_compact(const Shortcut& shortcut, std::string& out);
/// The same, through a writer that is already inside a container.
void write_shortcut(const Shortcut& shortcut, json::Writer& writer);
void write_shortcut_step(const ShortcutStep& step, json::Writer& writer);

/// A list of shortcuts as one JSON array.
void write_shortcuts_pretty(const std::vector<Shortcut>& shortcuts, std::string& out);
void write_shortcuts_compact(const std::vector<Shortcut>& shortcuts, std::string& out);

[[nodiscard]] inline Shortcut clone_shortcut(const Shortcut& s) { return s; }
[[nodiscard]] inline ShortcutStep clone_shortcut_step(const ShortcutStep& s) { return s; }

}  // namespace quarvel
