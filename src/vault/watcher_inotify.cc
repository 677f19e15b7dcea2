// Recursive watching with inotify: one watch per folder, folders that appear
// later are added as they are reported.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/os_error.h"
#include "vault/watcher_fs.h"

namespace quarvel {
namespace {

// Writes, creations, removals and moves; never opens, reads or attribute
// changes, so that loading the vault does not wake the watcher.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string watch_error_text(int error) {
  if (error == ENOSPC) {
    return "the inotify watch limit (fs.inotify.max_user_watches) is reached (os error " +
           std::to_string(error) + ")";
  }
  return os_error_text(error);
}

// Errors that mean the folder is gone or closed to us: nothing to watch there.
bool skippable(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES;
}

class InotifyWatcher final : public FsWatcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd, WatchSender sink)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), sink_(std::move(sink)) {}

  ~InotifyWatcher() override {
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    ::close(inotify_fd_);
    ::close(wake_fd_);
    sink_.close();
  }

  std::expected<void, std::string> watch_recursive(const std::filesystem::path& root) override {
    if (thread_.joinable()) return std::unexpected(std::string("already watching"));
    root_ = root;
    if (int error = add_tree(root_, 0, nullptr, true); error != 0) {
      return std::unexpected(watch_error_text(error));
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(os_error_text(e.code()));
    }
    return {};
  }

 private:
  struct Folder {
    std::filesystem::path path;
    int depth = 0;  // 0 for the root
  };

  // Watches `dir` and every folder below it. `found` collects the entries met
  // on the way (changes that happened before the watch was in place). In
  // strict mode a folder that cannot be watched for want of resources fails
  // the whole call; otherwise such failures go to the sink.
  int add_tree(const std::filesystem::path& dir, int depth,
               std::vector<std::filesystem::path>* found, bool strict) {
    std::vector<Folder> pending{{dir, depth}};
    std::unordered_set<int> visited;
    while (!pending.empty()) {
      Folder folder = std::move(pending.back());
      pending.pop_back();
      std::uint32_t mask = kWatchMask | IN_ONLYDIR;
      if (folder.depth > 1) mask |= IN_DONT_FOLLOW;
      int wd = ::inotify_add_watch(inotify_fd_, folder.path.c_str(), mask);
      if (wd < 0) {
        int error = errno;
        if (folder.depth == 0 && strict) return error;
        if (skippable(error)) continue;
        if (strict) return error;
        sink_.send(WatchError{"cannot watch folder: " + watch_error_text(error)});
        continue;
      }
      // The same folder reached twice (a link loop) is walked once.
      if (!visited.insert(wd).second) continue;
      folders_[wd] = folder;

      std::error_code ec;
      std::filesystem::directory_iterator it(folder.path, ec);
      for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        if (found != nullptr) found->push_back(entry.path());
        std::error_code kind_ec;
        bool is_folder = folder.depth == 0
                             ? entry.is_directory(kind_ec)
                             : entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec);
        if (is_folder) pending.push_back({entry.path(), folder.depth + 1});
      }
    }
    return 0;
  }

  void forget_tree(const std::filesystem::path& dir) {
    const auto& prefix = dir.native();
    for (auto it = folders_.begin(); it != folders_.end();) {
      const auto& path = it->second.path.native();
      bool inside = path == prefix || (path.size() > prefix.size() && path.starts_with(prefix) &&
                                       path[prefix.size()] == '/');
      if (inside) {
        ::inotify_rm_watch(inotify_fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void handle(const inotify_event& event, WatchChange& change) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost, folder creations among them: walk the tree again.
      change.rescan = true;
      add_tree(root_, 0, nullptr, false);
      return;
    }
    auto it = folders_.find(event.wd);
    if (it == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      folders_.erase(it);
      return;
    }
    Folder folder = it->second;
    std::filesystem::path path =
        event.len > 0 ? folder.path / std::string(event.name) : folder.path;
    change.paths.push_back(path);
    if (event.mask & IN_ISDIR) {
      if (event.mask & IN_MOVED_FROM) forget_tree(path);
      if (event.mask & (IN_CREATE | IN_MOVED_TO))
        add_tree(path, folder.depth + 1, &change.paths, false);
    }
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        sink_.send(WatchError{os_error_text(errno)});
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        sink_.send(WatchError{os_error_text(errno)});
        return;
      }
      WatchChange change;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event, change);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (!change.paths.empty() || change.rescan) sink_.send(std::move(change));
    }
  }

  int inotify_fd_;
  int wake_fd_;
  WatchSender sink_;
  std::filesystem::path root_;
  // Owned by the caller until the thread starts, by the thread afterwards.
  std::unordered_map<int, Folder> folders_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FsWatcher>, std::string> create_inotify_watcher(WatchSender sink) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(os_error_text(errno));
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int error = errno;
    ::close(inotify_fd);
    return std::unexpected(os_error_text(error));
  }
  return std::make_unique<InotifyWatcher>(inotify_fd, wake_fd, std::move(sink));
}

}  // namespace quarvel
