// The vault watcher: announces "vault-changed" to the page once a burst of
// changes to shortcut files or folders of the vault has settled.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "vault/console_log.h"
#include "vault/watcher_fs.h"

namespace quarvel {

inline constexpr std::chrono::milliseconds kVaultDebounce{300};
inline constexpr std::chrono::seconds kVaultIdleWait{60};

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
};

/// The monotonic clock of the system.
[[nodiscard]] const Clock& steady_clock();

/// Whether a change at `path` concerns the page: its last component has no
/// extension (folders, hidden names, "..") or the extension "qv" exactly.
[[nodiscard]] bool vault_path_counts(const std::filesystem::path& path);

/// The debounce loop: emits "vault-changed" (payload null) once no counting
/// change has arrived for 300 ms. Returns when the inbox is closed; a change
/// still pending then is dropped.
void run_vault_watcher(WatchInbox& inbox, EventSink& app, const Clock& clock);

/// A running watcher of one vault folder. Dropping it stops the file-system
/// watcher and then joins the debounce thread: no event of this vault is
/// emitted after the destructor returns.
class VaultWatcher {
 public:
  VaultWatcher(std::unique_ptr<FsWatcher> fs, std::thread debounce);
  VaultWatcher(const VaultWatcher&) = delete;
  VaultWatcher& operator=(const VaultWatcher&) = delete;
  ~VaultWatcher();

 private:
  std::unique_ptr<FsWatcher> fs_;
  std::thread debounce_;
};

using VaultWatcherSlot = std::unique_ptr<VaultWatcher>;

/// (Re)starts watching `vault_dir`: drops the watcher in `slot`, creates the
/// folder, watches it recursively and starts the debounce thread. A failing
/// step leaves `slot` empty and emits one "console-log" warning (scope
/// "vault") to `app`. The caller holds the state's watcher lock.
void start_vault_watcher(VaultWatcherSlot& slot, std::shared_ptr<EventSink> app,
                         const std::filesystem::path& vault_dir,
                         const FsWatcherFactory& create_watcher = create_inotify_watcher);

}  // namespace quarvel
