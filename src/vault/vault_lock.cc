/*
 * Takes an exclusive flock on a lock file in the vault, blocking or not, and keeps the descriptor
 * inside VaultLock, whose destructor and moves decide when the lock ends.
 */
#include "vault/vault_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "base/unicode.h"

namespace quarvel {

std::expected<VaultLock, std::string> VaultLock::acquire(const std::filesystem::path& vault) {
  return lock(vault, true);
}

std::expected<VaultLock, std::string> VaultLock::try_acquire(const std::filesystem::path& vault) {
  return lock(vault, false);
}

std::expected<VaultLock, std::string> VaultLock::lock(const std::filesystem::path& vault,
                                                      bool wait) {
  std::error_code ec;
  std::filesystem::create_directories(vault, ec);
  if (ec) return std::unexpected(fmt::format("failed to create vault dir: {}", os_error_text(ec)));
  const std::string shown = unicode::to_valid_utf8(vault.native());
  const std::filesystem::path file = vault / kVaultLockName;
  // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to programs this process
  // starts; O_NOFOLLOW refuses a link at the lock's name.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("failed to lock vault '{}': {}", shown, os_error_text(errno)));
  }
  // The descriptor is owned before locking, so every failure return below closes it.
  VaultLock held(fd);
  for (;;) {
    if (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return held;
    if (errno == EINTR) continue;
    // EWOULDBLOCK can only come from the non-blocking try; any other error fails with the system's
    // text.
    if (errno == EWOULDBLOCK && !wait)
      return std::unexpected(fmt::format("vault '{}' is in use", shown));
    return std::unexpected(
        fmt::format("failed to lock vault '{}': {}", shown, os_error_text(errno)));
  }
}

VaultLock::VaultLock(VaultLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

VaultLock& VaultLock::operator=(VaultLock&& other) noexcept {
  if (this != &other) {
    // Releases the lock this object held before taking over the other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

VaultLock::~VaultLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quarvel
