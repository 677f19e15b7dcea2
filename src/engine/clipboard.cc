/*
 * Copies text to the desktop clipboard by running an external helper with the text on its standard
 * input. The display variables decide which helpers to try, wl-copy before xclip. Each helper runs
 * through the given ProcessRunner under a time limit. The first helper that exits with status 0
 * ends the call successfully. The one-argument overload reads the environment and uses the system
 * runner.
 */
#include "engine/clipboard.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/os_error.h"

namespace quarvel {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as absent, so "DISPLAY=" does not select xclip.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string failure(std::string_view reason) {
  return fmt::format("failed to copy to clipboard: {}", reason);
}

}  // namespace

ClipboardDisplays ClipboardDisplays::from_environment() {
  return {non_empty_env("WAYLAND_DISPLAY"), non_empty_env("DISPLAY")};
}

std::expected<void, std::string> set_clipboard_text(std::string_view text) {
  return set_clipboard_text(text, ClipboardDisplays::from_environment(), system_process_runner());
}

std::expected<void, std::string> set_clipboard_text(std::string_view text,
                                                    const ClipboardDisplays& displays,
                                                    ProcessRunner& runner) {
  std::vector<std::vector<std::string>> helpers;
  // Named, not guessed from the text: a text that looks like markup is still
  // plain text to us.
  if (displays.wayland_display)
    helpers.push_back({"wl-copy", "--type", "text/plain;charset=utf-8"});
  if (displays.x_display) helpers.push_back({"xclip", "-selection", "clipboard"});
  if (helpers.empty()) {
    return std::unexpected(
        failure("no clipboard available: neither WAYLAND_DISPLAY nor DISPLAY is set"));
  }
  std::string reason;
  // Example with both variables set: if wl-copy is missing (ENOENT at start), xclip is tried next.
  // Any other failure of a helper ends the loop with that helper's reason, and the remaining
  // helper is not tried.
  for (const auto& argv : helpers) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.input = std::string(text);
    // The helper's daemon outlives it: a pipe in its hands would never end.
    spec.out = ChildStream::null_device;
    spec.err = ChildStream::inherit;
    spec.time_limit = kClipboardWait;
    spec.kill_at_limit = true;
    auto outcome = runner.run(spec);
    if (!outcome) {
      reason = fmt::format("{} could not be started: {}", argv[0],
                           os_error_text(outcome.error().error_number));
      // A missing helper leaves the next one to try.
      if (outcome.error().stage == ProcessFailure::Stage::start &&
          outcome.error().error_number == ENOENT) {
        continue;
      }
      break;
    }
    if (outcome->end != ProcessEnd::exited) {
      // Any end other than a normal exit, including the kill at the time limit, is reported as a
      // timeout. 5000 ms divided by 1000 gives "5 seconds".
      reason = fmt::format("{} did not finish within {} seconds", argv[0],
                           kClipboardWait.count() / 1000);
      break;
    }
    if (outcome->exit_code != 0) {
      reason = fmt::format("{} exited with status {}", argv[0], outcome->exit_code);
      break;
    }
    return {};
  }
  // Reached after a break or when every helper was missing; the reason is that of the last helper
  // tried.
  return std::unexpected(failure(reason));
}

}  // namespace quarvel
