// The step runner: runs a shortcut's steps in order on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/runtime.h"
#include "vault/shortcut.h"

namespace quarvel {

/// The clock and the sleep the actions use; tests put fakes here.
struct EngineServices {
  std::function<void(std::chrono::duration<double>)> sleep;
  std::function<std::chrono::system_clock::time_point()> now;
};

/// The real clock and sleep.
[[nodiscard]] const EngineServices& default_engine_services();

/// A nested run-shortcut step at a depth above this fails.
inline constexpr std::uint32_t kMaxRunShortcutDepth = 9;

/// Runs the steps on a fresh state holding `secure_variables`; one result
/// per step, in step order.
std::vector<StepResult> run_shortcut_headless(std::span<const ShortcutStep> steps,
                                              std::span<const Shortcut> shortcuts,
                                              const std::filesystem::path& vault_dir,
                                              const json::StringMap& secure_variables,
                                              const EngineServices& services = default_engine_services());

/// Runs the steps on the caller's state: a step after a stop is skipped, and
/// each output is recorded under the step's id and "step-<n>".
std::vector<StepResult> run_steps(std::span<const ShortcutStep> steps, RuntimeState& state,
                                  std::span<const Shortcut> shortcuts,
                                  const std::filesystem::path& vault_dir, std::uint32_t depth,
                                  const EngineServices& services = default_engine_services());

/// Runs one step on the caller's state. It neither looks at the stop flag
/// nor records the output in stepOutputs: both are the caller's. Never
/// fails as a call; every failure is a result.
StepResult execute_step(const ShortcutStep& step, RuntimeState& state,
                        std::span<const Shortcut> shortcuts, const std::filesystem::path& vault_dir,
                        std::uint32_t depth,
                        const EngineServices& services = default_engine_services());

/// The first shortcut whose id or name equals `key` exactly, or nullptr.
const Shortcut* find_shortcut_by_id_or_name(std::span<const Shortcut> shortcuts,
                                            std::string_view key);

/// The type ids `execute_step` runs right now (the IO types only when their
/// actions are linked in), in the table's order.
[[nodiscard]] std::vector<std::string_view> dispatched_action_types();

}  // namespace quarvel
