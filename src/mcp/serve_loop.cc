#include "mcp/serve_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/os_error.h"
#include "base/unicode.h"

namespace quarvel::mcp {
namespace {

[[noreturn]] void fail_output(int error_number) {
  const std::string message = "failed printing to stdout: " + os_error_text(error_number) + "\n";
  // Nothing more can be said if standard error is gone as well.
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, message.data(), message.size());
  std::_Exit(101);
}

void write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_output(errno);
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads bytes up to and including the next line feed, or to the end of
// input; false when nothing more can be read.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  bool next(std::string& line) {
    line.clear();
    while (true) {
      if (start_ < end_) {
        const char* begin = buffer_ + start_;
        const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        const std::size_t take = feed ? static_cast<std::size_t>(feed - begin) + 1 : end_ - start_;
        line.append(begin, take);
        start_ += take;
        if (feed) return true;
      }
      if (eof_) return !line.empty();
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A read failure ends serving like the end of input, unreported.
        eof_ = true;
        if (got < 0) line.clear();
        continue;
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_;
  char buffer_[64 * 1024];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Takes `fd` out of reach of the rest of the process: returns a private
// close-on-exec copy and points `fd` at `replacement`.
int take_descriptor(int fd, int replacement) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return -1;
  if (replacement >= 0) ::dup2(replacement, fd);
  return copy;
}

}  // namespace

void serve_lines(int input_fd, int output_fd, bool read_write, const ToolCaller& call_tool) {
  LineReader reader(input_fd);
  std::string line;
  std::string reply;
  try {
    while (reader.next(line)) {
      if (!unicode::is_valid_utf8(line)) return;
      std::optional<std::string> answer = answer_line(line, read_write, call_tool);
      if (!answer) continue;
      reply = std::move(*answer);
      reply += '\n';
      write_line(output_fd, reply);
    }
  } catch (...) {
    // answer_line answers every failure it can; what is left (memory
    // exhausted for a line or a reply) ends serving like the end of input.
  }
}

void serve_stdio(bool read_write, const ToolCaller& call_tool) {
  // A client that goes away must show as a failed write, not kill us silently.
  std::signal(SIGPIPE, SIG_IGN);
  // No usable standard input counts as its end.
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return;
  // Without standard output every reply fails to be written (descriptor -1).
  const bool have_output = ::fcntl(STDOUT_FILENO, F_GETFD) >= 0;
  const bool have_error = ::fcntl(STDERR_FILENO, F_GETFD) >= 0;

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int input = take_descriptor(STDIN_FILENO, null_fd);
  const int output =
      have_output ? take_descriptor(STDOUT_FILENO, have_error ? STDERR_FILENO : null_fd) : -1;
  if (null_fd > STDERR_FILENO) ::close(null_fd);
  if (input < 0) return;

  serve_lines(input, output, read_write, call_tool);
  ::close(input);
  if (output >= 0) ::close(output);
}

}  // namespace quarvel::mcp
