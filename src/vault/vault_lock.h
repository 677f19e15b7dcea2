// An advisory lock on a vault, held across load, change and save so that two
// processes (the desktop app and a read-write MCP server) do not lose each
// other's changes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel {

/// The lock file in the vault's root. Hidden and not ending in ".qv", so the
/// loader, the folder listing and the watcher pass it over.
inline constexpr std::string_view kVaultLockName = ".quarvel.lock";

class VaultLock {
 public:
  /// Waits until the vault is free, then holds it until destroyed. Creates
  /// the vault folder when missing. Fails with "failed to create vault dir:
  /// ..." or "failed to lock vault '<path>': ...".
  static std::expected<VaultLock, std::string> acquire(const std::filesystem::path& vault);
  /// The same without waiting: fails with "vault '<path>' is in use" when
  /// another holder has it.
  static std::expected<VaultLock, std::string> try_acquire(const std::filesystem::path& vault);

  VaultLock(VaultLock&& other) noexcept;
  VaultLock& operator=(VaultLock&& other) noexcept;
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;
  ~VaultLock();

 private:
  explicit VaultLock(int fd) : fd_(fd) {}
  static std::expected<VaultLock, std::string> lock(const std::filesystem::path& vault, bool wait);
  int fd_ = -1;
};

}  // namespace quarvel
