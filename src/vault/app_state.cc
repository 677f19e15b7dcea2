/*
 * Builds the shared application state and gives the vault reads and writes a copy of the vault
 * folder's path. The path is copied under its lock, and that lock is released before any file work
 * starts.
 */
#include "vault/app_state.h"

#include <utility>

#include "vault/settings.h"
#include "vault/vault_files.h"

namespace quarvel {

// The names given here are the ones a poisoned lock prints in its fatal message.
AppState::AppState(std::filesystem::path data_dir_in, std::filesystem::path vault_dir_in)
    : data_dir(std::move(data_dir_in)),
      vault_dir("vault folder", std::move(vault_dir_in)),
      shortcut_cache("shortcut cache"),
      vault_watcher("vault watcher") {}

AppState create_app_state(const std::filesystem::path& data_dir) {
  auto vault = read_vault_dir_setting(data_dir);
  // When no vault setting can be read, the data folder itself serves as the vault.
  return AppState(data_dir, vault ? std::move(*vault) : data_dir);
}

std::filesystem::path current_vault_dir(const AppState& state) {
  // The lock temporary lives only until the path is copied into the return value, so callers never
  // do file work while holding it.
  return *state.vault_dir.lock();
}

std::vector<Shortcut> load_vault_shortcuts(const AppState& state) {
  return load_vault_shortcuts_at(current_vault_dir(state));
}

std::expected<void, std::string> save_vault_shortcuts(const AppState& state,
                                                      const std::vector<Shortcut>& shortcuts) {
  return save_vault_shortcuts_at(current_vault_dir(state), shortcuts);
}

}  // namespace quarvel
