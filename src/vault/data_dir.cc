/*
 * Finds the per-user data folder and key file from the XDG and HOME variables, and reads and
 * replaces small files there with raw POSIX calls. Reads accept only regular files within
 * kMaxDataFileSize. A write goes to a fresh hidden temporary beside the target, is flushed, is
 * renamed over the target, and then the directory is flushed. The only state shared between calls
 * is the atomic counter behind the temporary names.
 */
#include "vault/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/os_error.h"

namespace quarvel {
namespace {

// Nullopt only for an unset variable; a set but empty one gives an empty view, which usable_base
// then rejects because it does not start with '/'.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// XDG base directories must be absolute; a relative one is ignored.
bool usable_base(std::optional<std::string_view> dir) {
  return dir && dir->starts_with('/');
}

// Example: XDG unset and home "/home/u" with below_home ".config" give "/home/u/.config". An empty
// path means neither base was usable, and callers substitute their relative fallback.
std::filesystem::path user_dir(std::optional<std::string_view> xdg_dir,
                               std::optional<std::string_view> home,
                               const std::filesystem::path& below_home) {
  if (usable_base(xdg_dir)) return std::filesystem::path(*xdg_dir);
  if (usable_base(home)) return std::filesystem::path(*home) / below_home;
  return {};
}

// Returns 0 on success or the errno of the failing write. Short writes are resumed and EINTR is
// retried.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Opens a fresh file beside `path`. Its name starts with "." and carries no
// ".qv" or extension-less form, so neither the vault loader nor the vault
// watcher takes notice of it when the data folder is the vault.
int open_temporary(const std::filesystem::path& path, mode_t mode, std::filesystem::path& temp) {
  // The atomic counter gives concurrent callers in this process distinct names, and the pid
  // separates processes. Example: "/d/settings.json" in pid 42 with counter 3 gives
  // "/d/.settings.json.tmp-42-3".
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path.parent_path() /
           ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter.fetch_add(1)));
    // O_EXCL makes the open fail with EEXIST when anything already has that name, and only that
    // case tries the next counter; any other error is returned at once.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // After 100 name collisions in a row, the caller sees EEXIST.
  errno = EEXIST;
  return -1;
}

}  // namespace

std::filesystem::path data_dir_for(std::optional<std::string_view> xdg_config_home,
                                   std::optional<std::string_view> home) {
  auto base = user_dir(xdg_config_home, home, ".config");
  // Without a usable base, this yields the relative "./quarvel".
  if (base.empty()) base = ".";
  return base / "quarvel";
}

std::filesystem::path default_data_dir() {
  return data_dir_for(env("XDG_CONFIG_HOME"), env("HOME"));
}

std::filesystem::path secret_key_path_for(std::optional<std::string_view> xdg_data_home,
                                          std::optional<std::string_view> home) {
  auto base = user_dir(xdg_data_home, home, std::filesystem::path(".local") / "share");
  if (base.empty()) base = std::filesystem::path(".") / ".local" / "share";
  return base / "quarvel" / "secret.key";
}

std::filesystem::path default_secret_key_path() {
  return secret_key_path_for(env("XDG_DATA_HOME"), env("HOME"));
}

std::optional<std::string> read_data_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; fstat below then rejects
  // anything that is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat info {};
  // The size is checked up front and again while reading (see the check after each append), since
  // the file may grow after fstat.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= kMaxDataFileSize) {
    std::string text;
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // Only end of file sets the result. An empty file gives an empty string; a read error or an
      // oversized file leaves nullopt.
      if (n == 0) {
        result = std::move(text);
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxDataFileSize) break;
    }
  }
  ::close(fd);
  return result;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view contents, mode_t mode) {
  std::filesystem::path temp;
  int fd = open_temporary(path, mode, temp);
  if (fd < 0) return std::unexpected(os_error_text(errno));

  // Each step runs only while no error has occurred, so the first errno is the one reported. A
  // close failure counts even after a good write.
  int error = write_all(fd, contents);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // The temporary is unlinked, and the rename has not happened or has failed, so the target keeps
  // its old content.
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  // Makes the rename itself durable; a failure here loses nothing already
  // visible, so it is not reported.
  auto dir = path.parent_path();
  // A bare file name has an empty parent, which means the current directory.
  int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace quarvel
