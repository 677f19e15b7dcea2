// The run-shell-command action: `/bin/sh -c <command>` with a time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/action.h"
#include "engine/process.h"

namespace quarvel {

/// The time limit in whole seconds from the `timeoutSeconds` text: 30 when
/// absent or unreadable; a plain unsigned number (an optional "+") clamped
/// to 1..300.
[[nodiscard]] std::uint32_t shell_time_limit(std::optional<std::string_view> text);

StepResult action_run_shell_command(const ActionContext& context);
StepResult action_run_shell_command(const ActionContext& context, ProcessRunner& runner);

}  // namespace quarvel
