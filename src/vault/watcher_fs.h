// The file-system side of the vault watcher: the messages a recursive
// file-system watcher delivers, the channel that carries them to the debounce
// thread, and the watcher itself (inotify on Linux).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quarvel {

/// Something changed at `paths`. `rescan` is set when changes may have been
/// lost (the kernel's queue overflowed): the whole tree may be different.
struct WatchChange {
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
};

/// A failure the watcher met after it started (it keeps watching).
struct WatchError {
  std::string text;
};

using WatchMessage = std::variant<WatchChange, WatchError>;

enum class ReceiveStatus { message, timed_out, closed };

struct Received {
  ReceiveStatus status = ReceiveStatus::timed_out;
  WatchMessage message;
};

/// The receiving end of a channel of watch messages.
class WatchInbox {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WatchInbox() = default;
  /// The next message, waiting until `deadline` at the latest (not at all when
  /// it has passed; a queued message still comes first). `closed` once the
  /// sending end is gone and every message was taken.
  virtual Received receive(TimePoint deadline) = 0;
};

namespace detail {
struct WatchChannelState;
}

/// The sending end; dropping it closes the channel.
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchChannelState> state);
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender();

  void send(WatchMessage message);
  void close();

 private:
  std::shared_ptr<detail::WatchChannelState> state_;
};

/// An unbounded first-in first-out channel.
class WatchReceiver final : public WatchInbox {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchChannelState> state);
  Received receive(TimePoint deadline) override;

 private:
  std::shared_ptr<detail::WatchChannelState> state_;
};

[[nodiscard]] std::pair<WatchSender, WatchReceiver> make_watch_channel();

/// A recursive file-system watcher. It delivers its messages to the sender it
/// was made with; dropping it stops its thread (joined) and then drops that
/// sender, which closes the channel.
class FsWatcher {
 public:
  virtual ~FsWatcher() = default;
  /// Starts watching `root` and every folder below it, present or added later.
  virtual std::expected<void, std::string> watch_recursive(const std::filesystem::path& root) = 0;
};

using FsWatcherFactory =
    std::function<std::expected<std::unique_ptr<FsWatcher>, std::string>(WatchSender)>;

/// The inotify watcher: one watch per folder, for writes, creations, removals
/// and moves only (never opens or reads, so that reading the vault stays
/// quiet). Symbolic links to folders are followed only directly below the
/// root, where they are vault folders.
std::expected<std::unique_ptr<FsWatcher>, std::string> create_inotify_watcher(WatchSender sink);

}  // namespace quarvel
