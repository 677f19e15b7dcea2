// The vault on disk: its folders, loading every shortcut, and writing the
// whole list back. Everything here works on a vault path; the overloads that
// take the application state sit on top of these.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vault/shortcut.h"
#include "vault/vault_files_fs.h"

namespace quarvel {

/// The shortcut files (extension exactly "qv", links followed) lying directly
/// in `dir`, sorted by name in byte order. Never fails.
std::vector<std::filesystem::path> list_qv_files(const std::filesystem::path& dir,
                                                 VaultFs& fs = real_vault_fs());

/// The vault's folders: direct sub-directories (links followed) whose names
/// are valid UTF-8 and do not begin with ".", sorted in byte order. Never fails.
std::vector<std::string> list_vault_folders(const std::filesystem::path& vault,
                                            VaultFs& fs = real_vault_fs());

/// Fails with "folder name is empty" or "invalid folder name '<name>'" (the
/// name as given) for a name that would not be one plain folder directly
/// inside the vault.
std::expected<void, std::string> validate_folder_name(std::string_view name);

/// The folder a category stands for: trimmed, "Starter Shortcuts" when blank.
std::string folder_for_category(std::string_view category);

/// Every shortcut of the vault in load order (root files first, then each
/// folder's); when none can be read, the legacy import's result. Never fails.
std::vector<Shortcut> load_vault_shortcuts_at(const std::filesystem::path& vault,
                                              VaultFs& fs = real_vault_fs());

/// Makes the vault hold exactly `shortcuts`, one file each in its category's
/// folder; stops at the first failure with its error text.
std::expected<void, std::string> write_vault_shortcuts(const std::filesystem::path& vault,
                                                       const std::vector<Shortcut>& shortcuts,
                                                       VaultFs& fs = real_vault_fs());

/// The same, under the name the state-level save builds on.
inline std::expected<void, std::string> save_vault_shortcuts_at(
    const std::filesystem::path& vault, const std::vector<Shortcut>& shortcuts,
    VaultFs& fs = real_vault_fs()) {
  return write_vault_shortcuts(vault, shortcuts, fs);
}

/// Imports the vault's shortcuts.json (a JSON array of shortcuts) as .qv
/// files and gives its shortcuts as the file holds them; empty when there is
/// nothing to import or anything fails, in which case nothing is written.
std::vector<Shortcut> import_legacy_shortcuts(const std::filesystem::path& vault,
                                              VaultFs& fs = real_vault_fs());

}  // namespace quarvel
