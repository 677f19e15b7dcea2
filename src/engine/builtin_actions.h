// The actions that live in the engine core; the dispatch table in runner.cc
// names them. Not for callers outside the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/action.h"

namespace quarvel {

StepResult action_text(const ActionContext& context);
StepResult action_wait(const ActionContext& context);
StepResult action_split(const ActionContext& context);
StepResult action_count(const ActionContext& context);
StepResult action_combine_text(const ActionContext& context);
StepResult action_replace_text(const ActionContext& context);
StepResult action_change_case(const ActionContext& context);
StepResult action_trim_whitespace(const ActionContext& context);
StepResult action_set_variable(const ActionContext& context);
StepResult action_get_variable(const ActionContext& context);
StepResult action_get_list_item(const ActionContext& context);
StepResult action_device_details(const ActionContext& context);
StepResult action_calculate(const ActionContext& context);

/// A number in 0..count-1 from the sub-second part of the clock (count >= 1).
[[nodiscard]] std::size_t random_index(std::size_t count, const EngineServices& services);
/// The first character of every space-separated word upper-cased.
[[nodiscard]] std::string title_case(std::string_view text);

/// The names device-details reports for the platform this build targets.
struct PlatformNames {
  std::string_view os;
  std::string_view arch;
  std::string_view family;
};
[[nodiscard]] PlatformNames build_platform_names();

}  // namespace quarvel
