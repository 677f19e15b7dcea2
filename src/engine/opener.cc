/*
 * Opens a file or URL in the desktop's default application by running xdg-open and turns a failed
 * start or a non-zero exit into an error text.
 */
#include "engine/opener.h"

#include <fmt/format.h>

#include "base/os_error.h"

namespace quarvel {

std::expected<void, std::string> open_in_default_app(std::string_view target) {
  return open_in_default_app(target, system_process_runner());
}

std::expected<void, std::string> open_in_default_app(std::string_view target,
                                                     ProcessRunner& runner) {
  ProcessSpec spec;
  spec.argv = {"xdg-open", std::string(target)};
  spec.out = ChildStream::null_device;
  spec.err = ChildStream::inherit;
  spec.time_limit = kOpenerWait;
  // Reaching `kOpenerWait` does not kill xdg-open.
  spec.kill_at_limit = false;
  auto outcome = runner.run(spec);
  if (!outcome) {
    return std::unexpected(fmt::format("failed to open '{}': {}", target,
                                       os_error_text(outcome.error().error_number)));
  }
  // Only a normal exit with a non-zero status fails; any other end counts as success.
  if (outcome->end == ProcessEnd::exited && outcome->exit_code != 0) {
    return std::unexpected(fmt::format("failed to open '{}': xdg-open exited with status {}",
                                       target, outcome->exit_code));
  }
  return {};
}

}  // namespace quarvel
