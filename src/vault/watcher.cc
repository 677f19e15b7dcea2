/*
 * Watches a vault folder and tells the page when it has changed. start_vault_watcher creates the
 * folder and builds a file-system watcher that feeds a channel. It then starts a thread that
 * drains that channel through run_vault_watcher. The loop arms a deadline on each counting change
 * and emits "vault-changed" once the deadline passes with no newer counting change. VaultWatcher
 * owns the file-system watcher and the thread. Destroying it closes the channel, which makes the
 * loop return so the thread can be joined.
 */
#include "vault/watcher.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/unicode.h"

namespace quarvel {
namespace {

class SteadyClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// A rescan counts without looking at paths, since any part of the tree may differ; otherwise one
// qualifying path is enough.
bool change_counts(const WatchChange& change) {
  if (change.rescan) return true;
  for (const auto& path : change.paths) {
    if (vault_path_counts(path)) return true;
  }
  return false;
}

void warn(EventSink& app, std::string message) {
  // Nobody to tell when the warning itself cannot be delivered.
  (void)emit_console_log(app, ConsoleLogEvent{"warn", "vault", std::move(message)});
}

// Native paths may hold bytes that are not UTF-8, so they are converted before going into a
// warning.
std::string path_text(const std::filesystem::path& path) {
  return unicode::to_valid_utf8(path.native());
}

}  // namespace

const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

bool vault_path_counts(const std::filesystem::path& path) {
  // Examples: "notes.qv" has its dot at 5 and suffix "qv", so it counts; ".hidden" has its dot at
  // 0 and counts; "folder" has no dot and counts; "a.QV" and "x.txt" do not, because the
  // comparison is exact.
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return true;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return true;
  return std::string_view(name).substr(dot + 1) == "qv";
}

void run_vault_watcher(WatchInbox& inbox, EventSink& app, const Clock& clock) {
  // Empty means no change is pending, and the loop just waits up to kVaultIdleWait at a time.
  std::optional<Clock::TimePoint> deadline;
  for (;;) {
    Received received = inbox.receive(deadline ? *deadline : clock.now() + kVaultIdleWait);
    switch (received.status) {
      case ReceiveStatus::closed:
        return;
      case ReceiveStatus::timed_out:
        // This fires only when a deadline is armed and has really been reached. Example: a change
        // at 0 ms arms 300 ms, a change at 200 ms moves it to 500 ms, and one event goes out at
        // about 500 ms.
        if (deadline && clock.now() >= *deadline) {
          (void)app.emit(kVaultChangedEvent, json::Value());
          deadline.reset();
        }
        break;
      case ReceiveStatus::message:
        // Errors the watcher meets after its start change nothing here.
        if (const auto* change = std::get_if<WatchChange>(&received.message);
            change != nullptr && change_counts(*change)) {
          // Each counting change pushes the deadline to 300 ms after itself, so a burst of changes
          // yields one event.
          deadline = clock.now() + kVaultDebounce;
        }
        break;
    }
  }
}

VaultWatcher::VaultWatcher(std::unique_ptr<FsWatcher> fs, std::thread debounce)
    : fs_(std::move(fs)), debounce_(std::move(debounce)) {}

VaultWatcher::~VaultWatcher() {
  // Dropping the file-system watcher drops the channel's only sender, which
  // ends the debounce loop.
  fs_.reset();
  // Joining must follow the reset: the loop only ends once the channel closes, so joining first
  // would block forever.
  if (debounce_.joinable()) debounce_.join();
}

void start_vault_watcher(VaultWatcherSlot& slot, std::shared_ptr<EventSink> app,
                         const std::filesystem::path& vault_dir,
                         const FsWatcherFactory& create_watcher) {
  // The old watcher is destroyed, joining its thread, before anything new starts. A failure below
  // therefore leaves the slot empty.
  slot.reset();

  std::error_code ec;
  std::filesystem::create_directories(vault_dir, ec);
  // An existing entry that is not a folder becomes not_a_directory. An error from is_directory
  // itself is kept.
  if (!ec && !std::filesystem::is_directory(vault_dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    warn(*app, "Could not create vault '" + path_text(vault_dir) + "': " + os_error_text(ec));
    return;
  }

  // The sender goes to the file-system watcher, and the receiver goes to the debounce thread.
  auto [sender, receiver] = make_watch_channel();
  auto fs = create_watcher(std::move(sender));
  if (!fs) {
    warn(*app, "Could not create vault watcher: " + fs.error());
    return;
  }
  if (auto watching = (*fs)->watch_recursive(vault_dir); !watching) {
    warn(*app, "Could not watch vault '" + path_text(vault_dir) + "': " + watching.error());
    return;
  }

  std::thread debounce;
  try {
    // The thread holds its own reference to app, so the sink stays alive for as long as the loop
    // can emit.
    debounce = std::thread([inbox = std::move(receiver), app]() mutable {
      try {
        run_vault_watcher(inbox, *app, steady_clock());
      } catch (...) {
        // An event that cannot even be built (out of memory) ends the
        // announcements, never the process.
      }
    });
  } catch (const std::system_error& e) {
    warn(*app, "Could not create vault watcher: " + os_error_text(e.code()));
    return;
  }
  // The file-system watcher and the thread are stored together, so the destructor can stop them in
  // the required order.
  slot = std::make_unique<VaultWatcher>(std::move(*fs), std::move(debounce));
}

}  // namespace quarvel
