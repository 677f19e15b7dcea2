/*
 * Looks up each step's type in a fixed table of action functions. It renders the step's value and
 * parameter against the state, runs the action, and lets a successful result replace the current
 * output when the table says so. run_steps drives execute_step over a list, skipping after a stop
 * and recording outputs. run-shortcut calls run_steps again on the same state, one level deeper.
 * Entries without a function are resolved by find_io_action at dispatch, so a type it returns
 * nullptr for reports unsupported.
 */
#include "engine/runner.h"

#include <array>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "engine/action.h"
#include "engine/builtin_actions.h"
#include "engine/step_inputs.h"

namespace quarvel {
namespace {

// Whether a successful result's output becomes the current output.
enum class Output : bool { kept, replaced };

struct ActionEntry {
  std::string_view type;
  ActionFn run;  // nullptr: one of the IO actions, looked up at dispatch
  Output output;
};

// Succeeds with no output, so neither the current output nor stepOutputs change.
StepResult action_comment(const ActionContext& context) {
  return step_result_ok(context.step, std::nullopt);
}

StepResult action_stop_shortcut(const ActionContext& context) {
  context.state.stopped = true;
  return step_result_ok(context.step, std::nullopt);
}

// The input is taken before the stop flag is set; the table marks this type replaced, so the text
// becomes the current output.
StepResult action_stop_output(const ActionContext& context) {
  std::string text = context.input();
  context.state.stopped = true;
  return step_result_ok(context.step, std::move(text));
}

// Top-level steps run at depth 0, so a run-shortcut step fails when it sits at depth 10, ten
// sub-runs down. The sub-run shares the caller's state: its variables, its "step-<n>" records and
// a stop inside it carry back. A stop there therefore also skips the caller's remaining steps.
StepResult action_run_shortcut(const ActionContext& context) {
  if (context.depth > kMaxRunShortcutDepth) {
    return step_result_error_static(context.step, "max run-shortcut recursion depth exceeded");
  }
  const Shortcut* target = find_shortcut_by_id_or_name(context.shortcuts, context.value);
  if (target == nullptr) {
    return step_result_error(context.step, fmt::format("shortcut '{}' not found", context.value));
  }
  // Only errors are looked at here; the sub-run's outputs stay in the shared state, and this
  // step's message never replaces the output since its entry is kept.
  const auto results = run_steps(target->steps, context.state, context.shortcuts,
                                 context.vault_dir, context.depth + 1, context.services);
  for (const auto& result : results) {
    if (result.status == StepStatus::error) {
      return step_result_error(context.step,
                               fmt::format("sub-shortcut '{}' reported an error", target->name));
    }
  }
  return step_result_ok(context.step, fmt::format("ran sub-shortcut '{}'", target->name));
}

// Searched front to back by find_action, so the first entry with a type wins; text, get-text and
// show-result share one action, and a nullptr run marks an IO type.
constexpr std::array<ActionEntry, 30> kActions = {{
    {"text", action_text, Output::replaced},
    {"get-text", action_text, Output::replaced},
    {"show-result", action_text, Output::replaced},
    {"wait", action_wait, Output::kept},
    {"split", action_split, Output::replaced},
    {"count", action_count, Output::replaced},
    {"combine-text", action_combine_text, Output::replaced},
    {"replace-text", action_replace_text, Output::replaced},
    {"change-case", action_change_case, Output::replaced},
    {"trim-whitespace", action_trim_whitespace, Output::replaced},
    {"set-variable", action_set_variable, Output::kept},
    {"get-variable", action_get_variable, Output::replaced},
    {"get-list-item", action_get_list_item, Output::replaced},
    {"device-details", action_device_details, Output::replaced},
    {"calculate", action_calculate, Output::replaced},
    {"save-file", nullptr, Output::kept},
    {"list-folder", nullptr, Output::replaced},
    {"create-folder", nullptr, Output::kept},
    {"run-shell-command", nullptr, Output::replaced},
    {"open-url", nullptr, Output::kept},
    {"send-email", nullptr, Output::kept},
    {"copy-clipboard", nullptr, Output::kept},
    {"web-request", nullptr, Output::replaced},
    {"openai-response", nullptr, Output::replaced},
    {"brenalo-response", nullptr, Output::replaced},
    {"brenalo-chat", nullptr, Output::replaced},
    {"run-shortcut", action_run_shortcut, Output::kept},
    {"stop-shortcut", action_stop_shortcut, Output::kept},
    {"stop-output", action_stop_output, Output::replaced},
    {"comment", action_comment, Output::kept},
}};

const ActionEntry* find_action(std::string_view type) {
  for (const auto& entry : kActions) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

// Table functions first, else the IO lookup by type.
ActionFn action_of(const ActionEntry& entry) {
  return entry.run != nullptr ? entry.run : find_io_action(entry.type);
}

void real_sleep(std::chrono::duration<double> seconds) { std::this_thread::sleep_for(seconds); }

std::chrono::system_clock::time_point real_now() { return std::chrono::system_clock::now(); }

}  // namespace

std::string ActionContext::input() const { return value_or_input(value, state); }

std::optional<std::string> ActionContext::param(std::string_view key) const {
  return step_param(step, state, key);
}

std::filesystem::path ActionContext::resolve_path(std::string_view text) const {
  return resolve_step_path(vault_dir, text);
}

// Built once on first use and shared by every caller that takes the default.
const EngineServices& default_engine_services() {
  static const EngineServices services{real_sleep, real_now};
  return services;
}

// Id and name are tried on each shortcut in turn, so an earlier shortcut's name beats a later
// one's id.
const Shortcut* find_shortcut_by_id_or_name(std::span<const Shortcut> shortcuts,
                                            std::string_view key) {
  for (const auto& shortcut : shortcuts) {
    if (shortcut.id == key || shortcut.name == key) return &shortcut;
  }
  return nullptr;
}

// Lists only the types action_of resolves, so unsupported ones are left out.
std::vector<std::string_view> dispatched_action_types() {
  std::vector<std::string_view> types;
  for (const auto& entry : kActions) {
    if (action_of(entry) != nullptr) types.push_back(entry.type);
  }
  return types;
}

StepResult execute_step(const ShortcutStep& step, RuntimeState& state,
                        std::span<const Shortcut> shortcuts, const std::filesystem::path& vault_dir,
                        std::uint32_t depth, const EngineServices& services) {
  // No failure may leave a step: whatever escapes an action, allocation
  // failures included, becomes this step's error.
  try {
    // Rendering comes before the lookup, so an unknown type still renders its templates, and a
    // throw while rendering becomes this step's error rather than unsupported.
    const std::string value = render_template(step.value, state);
    std::optional<std::string> parameter;
    if (step.parameter) parameter = render_template(*step.parameter, state);

    const ActionEntry* entry = find_action(step.type);
    const ActionFn run = entry != nullptr ? action_of(*entry) : nullptr;
    if (run == nullptr) return step_result_unsupported(step);

    const ActionContext context{step, value, parameter, state, shortcuts, vault_dir, depth,
                                services};
    StepResult result = run(context);
    // An error result, a kept type or an ok result without output all leave the current output as
    // it was; a "wait" step, for one, never changes it.
    if (result.status == StepStatus::ok && entry->output == Output::replaced && result.output) {
      state.output = *result.output;
    }
    return result;
  } catch (const std::exception& e) {
    return step_result_error(step, fmt::format("step failed: {}", e.what()));
  } catch (...) {
    return step_result_error_static(step, "step failed");
  }
}

std::vector<StepResult> run_steps(std::span<const ShortcutStep> steps, RuntimeState& state,
                                  std::span<const Shortcut> shortcuts,
                                  const std::filesystem::path& vault_dir, std::uint32_t depth,
                                  const EngineServices& services) {
  std::vector<StepResult> results;
  results.reserve(steps.size());
  std::size_t position = 0;
  for (const auto& step : steps) {
    // position counts every step, skipped ones too, so the third step is recorded as "step-3" even
    // when an earlier step was skipped.
    ++position;
    if (state.stopped) {
      results.push_back(step_result_skipped(step));
      continue;
    }
    StepResult result = execute_step(step, state, shortcuts, vault_dir, depth, services);
    if (result.output) {
      try {
        // A repeated step id keeps only the last output under that id, while the positional key
        // stays distinct.
        state.step_outputs.insert_or_assign(step.id, *result.output);
        state.step_outputs.insert_or_assign(fmt::format("step-{}", position), *result.output);
      } catch (const std::exception&) {
        // Out of memory while recording: the result itself still stands.
      }
    }
    results.push_back(std::move(result));
  }
  return results;
}

// Starts from a fresh state at depth 0; only the secure variables come from the caller.
std::vector<StepResult> run_shortcut_headless(std::span<const ShortcutStep> steps,
                                              std::span<const Shortcut> shortcuts,
                                              const std::filesystem::path& vault_dir,
                                              const json::StringMap& secure_variables,
                                              const EngineServices& services) {
  RuntimeState state;
  state.secure_variables = secure_variables;
  return run_steps(steps, state, shortcuts, vault_dir, 0, services);
}

}  // namespace quarvel
