// The application state shared by every desktop command and the MCP server.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vault/app_state_lock.h"
#include "vault/shortcut.h"
#include "vault/watcher.h"

namespace quarvel {

/// Lock order: `shortcut_cache` first, then `vault_dir` briefly inside it;
/// nothing is locked while `vault_dir` is held, and `vault_watcher` is never
/// held together with another lock.
struct AppState {
  AppState(std::filesystem::path data_dir, std::filesystem::path vault_dir);

  const std::filesystem::path data_dir;  // fixed; read without a lock
  Guarded<std::filesystem::path> vault_dir;
  Guarded<std::vector<Shortcut>> shortcut_cache;
  Guarded<VaultWatcherSlot> vault_watcher;
};

/// The state for `data_dir`: the vault is settings.json's "vaultDir" as
/// written, or the data folder itself when the file is missing, unreadable or
/// invalid. Never fails and creates nothing.
[[nodiscard]] AppState create_app_state(const std::filesystem::path& data_dir);

/// A copy of the vault folder, taken under its lock.
[[nodiscard]] std::filesystem::path current_vault_dir(const AppState& state);

/// Every shortcut of the current vault, read anew. Holds the vault-folder
/// lock only to copy the path. Never fails.
[[nodiscard]] std::vector<Shortcut> load_vault_shortcuts(const AppState& state);

/// Writes `shortcuts` as the whole content of the current vault. Holds the
/// vault-folder lock only to copy the path.
std::expected<void, std::string> save_vault_shortcuts(const AppState& state,
                                                      const std::vector<Shortcut>& shortcuts);

}  // namespace quarvel
