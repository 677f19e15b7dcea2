/*
 * Implements VaultFs on POSIX calls, as the object real_vault_fs hands out. Listing uses readdir
 * and follows an entry with fstatat when its type is a link or unknown. Reading accepts only
 * regular files within a size cap. Writing goes to a uniquely named temporary file beside the
 * target, which is synced and then renamed over it. FdGuard closes descriptors on early returns,
 * and last_error must run before any later call can change errno.
 */
#include "vault/vault_files_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace quarvel {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Hands the descriptor back and stops the destructor from closing it a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  return EntryKind::other;
}

// Loops because write may accept only part of the bytes; an interrupted call is retried.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

class PosixVaultFs final : public VaultFs {
 public:
  std::vector<DirEntry> list(const std::filesystem::path& dir) override {
    std::vector<DirEntry> entries;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return entries;
    const int dir_fd = ::dirfd(stream);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) break;  // the end, or an error that ends the listing
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      EntryKind kind;
      switch (entry->d_type) {
        case DT_REG:
          kind = EntryKind::file;
          break;
        case DT_DIR:
          kind = EntryKind::directory;
          break;
        case DT_LNK:
        // fstatat with flags 0 follows links, relative to the listed directory's descriptor; a
        // dangling link fails and is left out.
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(dir_fd, name, &st, 0) != 0) continue;  // cannot be inspected
          kind = kind_of(st.st_mode);
          break;
        }
        default:
          kind = EntryKind::other;
          break;
      }
      entries.push_back({std::string(name), kind});
    }
    ::closedir(stream);
    return entries;
  }

  std::optional<std::string> read_file(const std::filesystem::path& path,
                                       std::size_t max_size) override {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > max_size) return std::nullopt;
    std::string bytes;
    // One byte beyond the size fstat reported, so a file that grew since then fills the buffer,
    // which is doubled and read on. For a max_size of 8 MiB and a file of exactly 8 MiB that
    // grows, the 8 MiB + 1 buffer fills, its size exceeds max_size, and the read fails.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t total = 0;
    for (;;) {
      if (total == bytes.size()) {
        if (bytes.size() > max_size) return std::nullopt;
        bytes.resize(bytes.size() * 2);
      }
      ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
    }
    if (total > max_size) return std::nullopt;
    bytes.resize(total);
    return bytes;
  }

  std::error_code create_directories(const std::filesystem::path& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec;
  }

  std::expected<bool, std::error_code> occupied(const std::filesystem::path& path) override {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as occupied; only ENOENT means free,
    // and any other errno is returned.
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(last_error());
  }

  std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) override {
    const std::filesystem::path dir = path.parent_path();
    // The temporary name must stay within the file system's name limit.
    const std::string base = path.filename().string().substr(0, 64);
    // Keep the permissions of the file being replaced.
    struct stat old {};
    // stat follows a link, so the mode kept is that of its target; a missing or non-regular file
    // leaves the new file at 0666 less the umask.
    const bool had_file = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::filesystem::path temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
      // The temporary file sits in the target's directory, so the rename stays within one file
      // system. For "a.qv", process 4321 and attempt 0, it is ".a.qv.4321-0.qv-tmp".
      temp = dir / ("." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
                    std::string(kTempSuffix));
      // O_EXCL with O_NOFOLLOW never opens an existing file or a link. Only a name clash moves on
      // to the next attempt, and after 100 clashes the EEXIST is returned.
      raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (raw < 0 && errno != EEXIST) return last_error();
    }
    if (raw < 0) return last_error();
    FdGuard fd(raw);
    // The error is evaluated as the argument, before close and unlink can overwrite errno.
    auto give_up = [&](std::error_code ec) {
      ::close(fd.release());
      ::unlink(temp.c_str());
      return ec;
    };
    if (had_file && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return give_up(last_error());
    if (auto ec = write_all(fd.get(), bytes)) return give_up(ec);
    // The content reaches the disk before the rename exposes it under the real name.
    if (::fsync(fd.get()) != 0) return give_up(last_error());
    if (::close(fd.release()) != 0) {
      auto ec = last_error();
      ::unlink(temp.c_str());
      return ec;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      auto ec = last_error();
      ::unlink(temp.c_str());
      return ec;
    }
    return {};
  }

  std::error_code remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }
};

}  // namespace

VaultFs& real_vault_fs() {
  // Created on first use and shared by every caller; it holds no state.
  static PosixVaultFs fs;
  return fs;
}

}  // namespace quarvel
