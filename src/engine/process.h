// Child processes: start a program, feed and drain its standard streams,
// and bound its life by a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarvel {

/// Captured output beyond this many bytes per stream ends the child.
inline constexpr std::size_t kMaxProcessOutput = std::size_t{64} << 20;

/// Where a child's standard output or standard error goes.
enum class ChildStream : std::uint8_t { null_device, pipe, inherit };

struct ProcessSpec {
  /// argv[0] is looked up on PATH when it holds no "/".
  std::vector<std::string> argv;
  /// Empty: the caller's working folder.
  std::filesystem::path working_dir;
  /// Written to the child's standard input, which then ends; none: the
  /// null device.
  std::optional<std::string> input;
  ChildStream out = ChildStream::null_device;
  ChildStream err = ChildStream::inherit;
  /// Counted from the start on a monotonic clock; covers the run and the
  /// draining of the pipes together.
  std::chrono::milliseconds time_limit{30'000};
  /// At the limit: true kills the child's whole process group; false leaves
  /// it running and reports `still_running`.
  bool kill_at_limit = true;
  std::size_t output_limit = kMaxProcessOutput;
};

enum class ProcessEnd : std::uint8_t {
  exited,            // ended and both pipes drained
  timed_out,         // killed at the limit (or its pipes stayed open)
  output_too_large,  // killed: a stream passed the output limit
  still_running,     // left running at the limit
};

struct ProcessOutcome {
  ProcessEnd end = ProcessEnd::exited;
  /// The exit status, or 128 + N when signal N ended the child.
  int exit_code = 0;
  std::string out;
  std::string err;
};

struct ProcessFailure {
  enum class Stage : std::uint8_t { start, wait, read };
  Stage stage = Stage::start;
  /// An errno value.
  int error_number = 0;
};

/// Starts and watches child processes. Every child runs in a process group
/// of its own, with SIGPIPE at its default, an empty signal mask, no
/// descriptor of ours but the three standard ones, and our environment.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual std::expected<ProcessOutcome, ProcessFailure> run(const ProcessSpec& spec) = 0;
};

/// The real one (posix_spawn).
[[nodiscard]] ProcessRunner& system_process_runner();

}  // namespace quarvel
