/*
 * Lists a vault's .qv files and its visible folders through VaultFs, and checks and derives folder
 * names for shortcut categories. Both listings are sorted by byte order, so their results do not
 * depend on the order in which the directory yields its entries.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/unicode.h"
#include "vault/qv_file.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

// "qv" after the last ".", where that "." is not the name's first character.
bool has_qv_extension(std::string_view name) {
  // Examples: "a.qv" matches; ".qv" does not (its dot is first); "a.QV" does not (the match is
  // case-sensitive); "a.qv.bak" does not.
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "qv";
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::vector<std::filesystem::path> list_qv_files(const std::filesystem::path& dir, VaultFs& fs) {
  std::vector<std::string> names;
  // Only entries of kind file count, so a directory named "x.qv" is skipped.
  for (DirEntry& entry : fs.list(dir)) {
    if (entry.kind == EntryKind::file && has_qv_extension(entry.name)) {
      names.push_back(std::move(entry.name));
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::filesystem::path> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(dir / name);
  return paths;
}

std::vector<std::string> list_vault_folders(const std::filesystem::path& vault, VaultFs& fs) {
  std::vector<std::string> names;
  for (DirEntry& entry : fs.list(vault)) {
    // Hidden folders are skipped, and names that are not valid UTF-8 are dropped.
    if (entry.kind != EntryKind::directory || entry.name.starts_with('.')) continue;
    if (!unicode::is_valid_utf8(entry.name)) continue;
    names.push_back(std::move(entry.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The rules apply to the trimmed name, but the error quotes the name as given. Example: "  C:x "
// trims to "C:x" and is refused as a drive prefix.
std::expected<void, std::string> validate_folder_name(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("folder name is empty"));
  // A NUL would end the name early in every system call, so that the call
  // acts on another folder than the one named.
  const bool refused =
      trimmed.starts_with('.') ||
      trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      (trimmed.size() >= 2 && is_ascii_letter(trimmed[0]) && trimmed[1] == ':');
  if (refused) return std::unexpected(fmt::format("invalid folder name '{}'", name));
  return {};
}

// A blank or all-space category maps to kDefaultFolder; anything else is trimmed. The result is
// not validated here.
std::string folder_for_category(std::string_view category) {
  const std::string_view trimmed = unicode::trim(category);
  return std::string(trimmed.empty() ? kDefaultFolder : trimmed);
}

}  // namespace quarvel
