/*
 * Loads the root's .qv files under the default category, then each folder's files under the
 * folder's name. It falls back to the legacy import only when nothing loaded.
 */
#include "vault/qv_file.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

void load_folder(const std::filesystem::path& dir, std::string_view category, VaultFs& fs,
                 std::vector<Shortcut>& out) {
  for (const auto& path : list_qv_files(dir, fs)) {
    auto bytes = fs.read_file(path);
    // A file that cannot be read or parsed is skipped silently.
    if (!bytes) continue;
    if (auto shortcut = parse_shortcut_text(*bytes, category)) out.push_back(std::move(*shortcut));
  }
}

}  // namespace

std::vector<Shortcut> load_vault_shortcuts_at(const std::filesystem::path& vault, VaultFs& fs) {
  std::vector<Shortcut> shortcuts;
  load_folder(vault, kDefaultFolder, fs, shortcuts);
  for (const std::string& folder : list_vault_folders(vault, fs)) {
    load_folder(vault / folder, folder, fs, shortcuts);
  }
  if (!shortcuts.empty()) return shortcuts;
  return import_legacy_shortcuts(vault, fs);
}

}  // namespace quarvel
