#include <optional>

#include "base/json.h"
#include "base/unicode.h"
#include "vault/shortcut.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

// Legacy files are read whole; one far beyond any real library is refused.
constexpr std::size_t kMaxLegacyFileSize = std::size_t{256} << 20;

std::size_t skip_json_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  return pos;
}

// One JSON array of shortcut records with nothing but white space around it.
std::optional<std::vector<Shortcut>> parse_legacy_array(std::string_view text) {
  std::size_t pos = skip_json_space(text, 0);
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  std::vector<Shortcut> shortcuts;
  pos = skip_json_space(text, pos + 1);
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
  } else {
    for (;;) {
      json::Reader reader(text.substr(pos));
      auto shortcut = read_shortcut_json(reader);
      if (!shortcut) return std::nullopt;
      shortcuts.push_back(std::move(*shortcut));
      pos = skip_json_space(text, pos + reader.offset());
      if (pos >= text.size()) return std::nullopt;
      if (text[pos] == ']') {
        ++pos;
        break;
      }
      if (text[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  if (skip_json_space(text, pos) != text.size()) return std::nullopt;
  return shortcuts;
}

}  // namespace

std::vector<Shortcut> import_legacy_shortcuts(const std::filesystem::path& vault, VaultFs& fs) {
  auto bytes = fs.read_file(vault / "shortcuts.json", kMaxLegacyFileSize);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return {};
  auto shortcuts = parse_legacy_array(*bytes);
  if (!shortcuts) return {};
  // A category that the writer would refuse would stop it part-way, and the
  // files written before would then block every later import: refuse the
  // whole import before anything is written.
  for (const Shortcut& shortcut : *shortcuts) {
    if (!validate_folder_name(folder_for_category(shortcut.category))) return {};
  }
  if (!write_vault_shortcuts(vault, *shortcuts, fs)) return {};
  return std::move(*shortcuts);
}

}  // namespace quarvel
