// settings.json, which names the vault folder, and the vault description the
// desktop commands answer with.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quarvel {

/// The record of settings.json.
struct VaultSettings {
  std::string vault_dir;  // JSON key "vaultDir"

  bool operator==(const VaultSettings&) const = default;
};

/// An object with "vaultDir" exactly once (other keys skipped) or a
/// one-element array, as "struct VaultSettings".
json::Result<VaultSettings> read_vault_settings_json(json::Reader& reader);
/// A whole settings text; nothing but white space may follow the record.
std::expected<VaultSettings, std::string> read_vault_settings_text(std::string_view text);

/// The vault folder settings.json in `data_dir` names; none when the file is
/// missing, unreadable, not UTF-8 or not a valid record.
[[nodiscard]] std::optional<std::filesystem::path> read_vault_dir_setting(
    const std::filesystem::path& data_dir);

/// The text of settings.json for `vault_dir`: two-space indented, nothing
/// after the closing brace. The path must be valid UTF-8.
[[nodiscard]] std::string vault_settings_text(std::string_view vault_dir);

/// Records `vault_dir` in settings.json, replacing the file as one step.
/// Fails with "Failed to create config directory: ...", "path contains
/// invalid UTF-8 characters" or the system's message of a failed write.
std::expected<void, std::string> write_vault_settings(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& vault_dir);

/// Where the vault is, as the desktop commands report it.
struct VaultInfo {
  std::string vault_dir;       // "vaultDir"
  std::string shortcuts_path;  // "shortcutsPath"
};

/// Appends {"vaultDir":...,"shortcutsPath":...} in compact form.
void write_vault_info(const VaultInfo& info, std::string& out);

}  // namespace quarvel
