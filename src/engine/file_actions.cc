/*
 * Implements save-file, list-folder and create-folder over POSIX calls and std::filesystem. Each
 * action refuses a blank value, resolves it against the vault folder and calls a helper. The
 * helper returns either a result or an error text prefixed with what failed. A path holding a NUL
 * is refused with EINVAL before any system call. Paths and names put into output pass through
 * to_valid_utf8, so bytes that are not UTF-8 still yield valid text.
 */
#include "engine/file_actions.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/os_error.h"
#include "base/unicode.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// A NUL would cut the path short at the system call.
bool holds_nul(const fs::path& path) {
  return path.native().find('\0') != std::string::npos;
}

std::string path_text(const fs::path& path) {
  return unicode::to_valid_utf8(path.native());
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::expected<void, std::string> save_text_file(const fs::path& path, std::string_view text) {
  if (holds_nul(path)) {
    return std::unexpected(fmt::format("failed to write file: {}", os_error_text(EINVAL)));
  }
  // Missing parent folders are created first. A path with no parent part, such as "notes.txt",
  // skips this.
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      return std::unexpected(fmt::format("failed to create parent dir: {}", os_error_text(ec)));
  }
  auto fail = [](int error_number) {
    return std::unexpected(fmt::format("failed to write file: {}", os_error_text(error_number)));
  };
  // O_TRUNC replaces an existing file's contents, and the 0666 mode is further reduced by the
  // process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes at `done`; on EINTR the same write
  // is retried.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      ::close(fd);
      return fail(error_number);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(errno);
  return {};
}

std::expected<std::string, std::string> list_folder_names(const fs::path& path) {
  if (holds_nul(path)) {
    return std::unexpected(fmt::format("failed to read folder: {}", os_error_text(EINVAL)));
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(fmt::format("failed to read folder: {}", os_error_text(errno)));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared before each call to
    // tell the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return std::unexpected(fmt::format("failed to read entry: {}", os_error_text(errno)));
      }
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.push_back(unicode::to_valid_utf8(name));
  }
  // Names are sorted bytewise after conversion to valid UTF-8 and joined with '\n', with no
  // trailing newline. An empty folder gives an empty string.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) listing.push_back('\n');
    listing += names[i];
  }
  return listing;
}

StepResult action_save_file(const ActionContext& context) {
  if (unicode::trim(context.value).empty()) {
    return step_result_error_static(context.step, "file path is empty");
  }
  fs::path target = context.resolve_path(context.value);
  std::string contents;
  // A non-empty parameter is written. Otherwise the current output is written, or an empty file
  // when there is no current output.
  if (context.parameter && !context.parameter->empty()) {
    contents = *context.parameter;
  } else if (context.state.output) {
    contents = *context.state.output;
  }
  if (auto saved = save_text_file(target, contents); !saved) {
    return step_result_error(context.step, std::move(saved.error()));
  }
  return step_result_ok(context.step, path_text(target));
}

StepResult action_list_folder(const ActionContext& context) {
  if (unicode::trim(context.value).empty()) {
    return step_result_error_static(context.step, "folder path is empty");
  }
  auto listing = list_folder_names(context.resolve_path(context.value));
  if (!listing) return step_result_error(context.step, std::move(listing.error()));
  return step_result_ok(context.step, std::move(*listing));
}

StepResult action_create_folder(const ActionContext& context) {
  if (unicode::trim(context.value).empty()) {
    return step_result_error_static(context.step, "folder path is empty");
  }
  fs::path folder = context.resolve_path(context.value);
  if (holds_nul(folder)) {
    return step_result_error(context.step,
                             fmt::format("failed to create folder: {}", os_error_text(EINVAL)));
  }
  std::error_code ec;
  // An already existing folder is not an error, so the step also succeeds on a second run.
  fs::create_directories(folder, ec);
  if (ec) {
    return step_result_error(context.step,
                             fmt::format("failed to create folder: {}", os_error_text(ec)));
  }
  return step_result_ok(context.step, path_text(folder));
}

}  // namespace quarvel
