// The file-system operations of the vault reader and writer, behind a seam so
// that tests can watch and fail them.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarvel {

/// A shortcut file larger than this does not load.
inline constexpr std::size_t kMaxShortcutFileSize = std::size_t{8} << 20;

enum class EntryKind { file, directory, other };

struct DirEntry {
  std::string name;  // bytes as the file system gives them
  EntryKind kind;    // links followed
};

class VaultFs {
 public:
  virtual ~VaultFs() = default;
  /// The entries of `dir` that could be inspected; empty when it cannot be
  /// opened; a failure part-way ends the listing.
  virtual std::vector<DirEntry> list(const std::filesystem::path& dir) = 0;
  /// The whole content of a regular file of at most `max_size` bytes; never
  /// blocks on a FIFO or a device.
  virtual std::optional<std::string> read_file(const std::filesystem::path& path,
                                               std::size_t max_size = kMaxShortcutFileSize) = 0;
  virtual std::error_code create_directories(const std::filesystem::path& dir) = 0;
  /// Whether anything is at `path`, a dangling link included; the error when
  /// that cannot be told.
  virtual std::expected<bool, std::error_code> occupied(const std::filesystem::path& path) = 0;
  /// Replaces the file's content as one step: a crash leaves the old or the
  /// new content, never a part.
  virtual std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual std::error_code remove_file(const std::filesystem::path& path) = 0;
};

/// The real file system.
VaultFs& real_vault_fs();

/// Marks the temporary files of `write_file`: a name ending ".qv-tmp" has an
/// extension other than qv, so neither the loader nor the watcher takes it
/// for a shortcut.
inline constexpr std::string_view kTempSuffix = ".qv-tmp";

}  // namespace quarvel
