/*
 * Runs a step's command through /bin/sh -c and turns the run into a step result. The command comes
 * from the "command" param or the step input, and the working folder from "workingDirectory" or
 * the vault folder; that folder is created when it is missing. The injected ProcessRunner pipes
 * both streams and kills the child at the limit. Start, wait and read failures, time-outs,
 * oversized output and nonzero exits become error texts, and a zero exit gives the trimmed
 * standard output.
 */
#include "engine/shell_action.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "base/os_error.h"
#include "base/unicode.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDefaultLimit = 30;
constexpr std::uint32_t kMaxLimit = 300;

// Output bytes are made valid UTF-8 first and only then is trailing white space cut, so "ok\n"
// gives "ok".
std::string decoded_trimmed(std::string_view bytes) {
  std::string text = unicode::to_valid_utf8(bytes);
  text.resize(unicode::trim_end(text).size());
  return text;
}

}  // namespace

// Examples: "+45" gives 45, "0" gives 1, "500" gives 300, and "4x" or "  " gives 30; a number too
// large for 64 bits also gives 30.
std::uint32_t shell_time_limit(std::optional<std::string_view> text) {
  if (!text) return kDefaultLimit;
  std::string_view digits = unicode::trim(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultLimit;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultLimit;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is value * 10 + digit <= UINT64_MAX, rearranged so that the check itself cannot
    // overflow.
    if (value > (UINT64_MAX - digit) / 10) return kDefaultLimit;
    value = value * 10 + digit;
  }
  if (value == 0) return 1;
  return value > kMaxLimit ? kMaxLimit : static_cast<std::uint32_t>(value);
}

StepResult action_run_shell_command(const ActionContext& context) {
  return action_run_shell_command(context, system_process_runner());
}

StepResult action_run_shell_command(const ActionContext& context, ProcessRunner& runner) {
  const auto& step = context.step;
  std::string command = context.param("command").value_or(context.input());
  if (unicode::trim(command).empty()) return step_result_error_static(step, "command is empty");

  auto working_text = context.param("workingDirectory");
  fs::path working_dir = working_text ? context.resolve_path(*working_text) : context.vault_dir;
  std::uint32_t limit = shell_time_limit(context.param("timeoutSeconds"));

  // A path holding a NUL byte is refused with EINVAL before any filesystem call sees it.
  if (working_dir.native().find('\0') != std::string::npos) {
    return step_result_error(
        step, fmt::format("failed to create working directory: {}", os_error_text(EINVAL)));
  }
  std::error_code ec;
  auto status = fs::status(working_dir, ec);
  // Only a path whose status fails or that does not exist is created; an existing path of any kind
  // is handed to the runner unchanged.
  if (ec || !fs::exists(status)) {
    fs::create_directories(working_dir, ec);
    if (ec) {
      return step_result_error(
          step, fmt::format("failed to create working directory: {}", os_error_text(ec)));
    }
  }

  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", command};
  spec.working_dir = working_dir;
  spec.out = ChildStream::pipe;
  spec.err = ChildStream::pipe;
  spec.time_limit = std::chrono::seconds(limit);
  spec.kill_at_limit = true;
  auto outcome = runner.run(spec);
  if (!outcome) {
    std::string reason = os_error_text(outcome.error().error_number);
    switch (outcome.error().stage) {
      case ProcessFailure::Stage::start:
        return step_result_error(step, fmt::format("failed to run command: {}", reason));
      case ProcessFailure::Stage::wait:
        return step_result_error(step, fmt::format("failed to wait on command: {}", reason));
      case ProcessFailure::Stage::read:
        return step_result_error(step, fmt::format("failed to read command output: {}", reason));
    }
    return step_result_error(step, fmt::format("failed to run command: {}", reason));
  }
  switch (outcome->end) {
    case ProcessEnd::timed_out:
    // A child still running when the runner returns is reported the same way as one that timed
    // out.
    case ProcessEnd::still_running:
      return step_result_error(step, fmt::format("command timed out after {}s", limit));
    case ProcessEnd::output_too_large:
      return step_result_error(
          step, fmt::format("failed to read command output: the output exceeds {} MiB",
                            spec.output_limit >> 20));
    case ProcessEnd::exited:
      break;
  }
  if (outcome->exit_code == 0) return step_result_ok(step, decoded_trimmed(outcome->out));
  std::string detail = decoded_trimmed(outcome->err);
  // A failing command with blank standard error reports its standard output instead; when both are
  // blank, nothing follows the colon.
  if (detail.empty()) detail = decoded_trimmed(outcome->out);
  return step_result_error(
      step, fmt::format("command exited with status {}: {}", outcome->exit_code, detail));
}

}  // namespace quarvel
