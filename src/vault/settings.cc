/*
 * Reads and writes settings.json, which holds the vault folder under "vaultDir", and writes the
 * VaultInfo object as JSON. Reading goes from read_data_file through a UTF-8 check and a record
 * decode to a NUL check; any failure gives nothing. Writing creates the data folder, requires a
 * UTF-8 path and replaces the file with the indented text.
 */
#include "vault/settings.h"

#include <array>
#include <system_error>

#include "base/os_error.h"
#include "base/unicode.h"
#include "vault/data_dir.h"

namespace quarvel {
namespace {

constexpr std::array<std::string_view, 1> kSettingsFields = {"vaultDir"};

}  // namespace

json::Result<VaultSettings> read_vault_settings_json(json::Reader& reader) {
  static const json::Reader::RecordSpec spec{"VaultSettings", kSettingsFields, 0b1, 1};
  VaultSettings settings;
  auto r = reader.read_record(spec, [&](std::size_t) -> json::Result<void> {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    settings.vault_dir = std::move(*text);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return settings;
}

// The whole text must decode as one record; a decode error is turned into its text form.
std::expected<VaultSettings, std::string> read_vault_settings_text(std::string_view text) {
  auto settings = json::read_all<VaultSettings>(text, read_vault_settings_json);
  if (!settings) return std::unexpected(settings.error().to_string());
  return *settings;
}

// A missing, unreadable or invalid file all give nothing, so a caller cannot tell these cases
// apart.
std::optional<std::filesystem::path> read_vault_dir_setting(const std::filesystem::path& data_dir) {
  auto text = read_data_file(data_dir / "settings.json");
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto settings = read_vault_settings_text(*text);
  if (!settings) return std::nullopt;
  // "\u0000" is valid JSON but cannot be part of a path: the system would
  // cut the path short there and use another folder.
  if (settings->vault_dir.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(settings->vault_dir);
}

std::string vault_settings_text(std::string_view vault_dir) {
  std::string out;
  json::Writer writer(out, true);
  writer.begin_object();
  writer.key("vaultDir");
  writer.string(vault_dir);
  writer.end_object();
  return out;
}

std::expected<void, std::string> write_vault_settings(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& vault_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected("Failed to create config directory: " + os_error_text(ec));
  // Checked after the folder is created, so a refused path still leaves the data folder in place.
  if (!unicode::is_valid_utf8(vault_dir.native())) {
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  // The path's native string is stored as it is, with no normalising, and the file gets mode 0666.
  return replace_file(data_dir / "settings.json", vault_settings_text(vault_dir.native()), 0666);
}

// Compact output, unlike the indented settings file.
void write_vault_info(const VaultInfo& info, std::string& out) {
  json::Writer writer(out, false);
  writer.begin_object();
  writer.key("vaultDir");
  writer.string(info.vault_dir);
  writer.key("shortcutsPath");
  writer.string(info.shortcuts_path);
  writer.end_object();
}

}  // namespace quarvel
