// Where the per-user files live, and how they are replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

/// The data folder (settings.json, secrets.json): $XDG_CONFIG_HOME when it is
/// an absolute path, else $HOME/.config, joined with "quarvel"; "./quarvel"
/// when neither can be had. Unset or empty variables count as absent.
[[nodiscard]] std::filesystem::path data_dir_for(std::optional<std::string_view> xdg_config_home,
                                                 std::optional<std::string_view> home);
/// The same, from the process environment.
[[nodiscard]] std::filesystem::path default_data_dir();

/// The key that protects the secure variables, kept outside the data folder:
/// $XDG_DATA_HOME/quarvel/secret.key, else $HOME/.local/share/quarvel/secret.key,
/// else ./.local/share/quarvel/secret.key.
[[nodiscard]] std::filesystem::path secret_key_path_for(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home);
[[nodiscard]] std::filesystem::path default_secret_key_path();

/// Files of the data folder are small; a larger one is taken as unreadable.
inline constexpr std::size_t kMaxDataFileSize = std::size_t{16} << 20;

/// The whole content of the regular file `path`; none when it is absent,
/// unreadable, not a regular file (never blocks on a FIFO or a device) or
/// larger than `kMaxDataFileSize`.
[[nodiscard]] std::optional<std::string> read_data_file(const std::filesystem::path& path);

/// Replaces `path` whole with `contents`: written to a new file beside it
/// (created with `mode`, less the umask), flushed to disk, then renamed over
/// it, so a reader sees the old file or the new one, never a torn one.
/// Fails with the system's message; the old file then stays as it was.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view contents, mode_t mode);

}  // namespace quarvel
