/*
 * Converts RuntimeState to and from JSON through the json reader and writer, and builds the
 * StepResult values steps return along with their JSON form. Reading maps each recognised key to
 * an index into kStateFields. Writing emits the same four keys in the same order, so
 * secure_variables is never written.
 */
#include "engine/runtime.h"

#include <array>

namespace quarvel {
namespace {

// The position of each name is the index read_record hands the callback, so reordering this array
// changes which member each key fills.
constexpr std::array<std::string_view, 4> kStateFields = {"variables", "stepOutputs", "output",
                                                          "stopped"};

}  // namespace

// Starts from a default state, so a key absent from the input keeps the member's default: empty
// maps, no output, not stopped.
json::Result<RuntimeState> read_runtime_state_json(json::Reader& reader) {
  RuntimeState state;
  const json::Reader::RecordSpec spec{"RuntimeState", kStateFields, 0, 0};
  auto done = reader.read_record(spec, [&](std::size_t field) -> json::Result<void> {
    switch (field) {
      case 0: {
        auto map = reader.read_string_map();
        if (!map) return std::unexpected(map.error());
        state.variables = std::move(*map);
        return {};
      }
      case 1: {
        auto map = reader.read_string_map();
        if (!map) return std::unexpected(map.error());
        state.step_outputs = std::move(*map);
        return {};
      }
      case 2: {
        auto output = reader.read_optional_string();
        if (!output) return std::unexpected(output.error());
        state.output = std::move(*output);
        return {};
      }
      // Index 3, "stopped", the last of the four names.
      default: {
        auto stopped = reader.read_bool();
        if (!stopped) return std::unexpected(stopped.error());
        state.stopped = *stopped;
        return {};
      }
    }
  });
  // Any field error aborts the whole read; a partly filled state is never returned.
  if (!done) return std::unexpected(done.error());
  return state;
}

std::expected<RuntimeState, std::string> read_runtime_state_text(std::string_view text) {
  auto state = json::read_all<RuntimeState>(text, read_runtime_state_json);
  if (!state) return std::unexpected(state.error().to_string());
  return std::move(*state);
}

// The same record reading, over an already parsed value through a reader built on it.
std::expected<RuntimeState, std::string> read_runtime_state_value(const json::Value& value) {
  auto reader = json::Reader::for_value(value);
  auto state = read_runtime_state_json(reader);
  if (!state) return std::unexpected(state.error().to_string());
  return std::move(*state);
}

void write_runtime_state(const RuntimeState& state, json::Writer& writer) {
  writer.begin_object();
  writer.key("variables");
  writer.string_map(state.variables);
  writer.key("stepOutputs");
  writer.string_map(state.step_outputs);
  writer.key("output");
  writer.optional_string(state.output);
  writer.key("stopped");
  writer.boolean(state.stopped);
  writer.end_object();
}

void write_runtime_state(const RuntimeState& state, std::string& out) {
  json::Writer writer(out, false);
  write_runtime_state(state, writer);
}

std::string_view step_status_text(StepStatus status) {
  switch (status) {
    case StepStatus::ok:
      return "ok";
    case StepStatus::skipped:
      return "skipped";
    case StepStatus::unsupported:
      return "unsupported";
    case StepStatus::error:
      return "error";
  }
  // Reached only for a value outside the four enumerators, which then prints as "error".
  return "error";
}

StepResult step_result_ok(const ShortcutStep& step, std::optional<std::string> output) {
  return StepResult{step.id, step.type, StepStatus::ok, std::move(output), std::nullopt};
}

StepResult step_result_error(const ShortcutStep& step, std::string message) {
  return StepResult{step.id, step.type, StepStatus::error, std::nullopt, std::move(message)};
}

// Copies the view into an owned message.
StepResult step_result_error_static(const ShortcutStep& step, std::string_view message) {
  return step_result_error(step, std::string(message));
}

// The fixed message matches the only cause: run_steps skips a step only after a stop.
StepResult step_result_skipped(const ShortcutStep& step) {
  return StepResult{step.id, step.type, StepStatus::skipped, std::nullopt, "shortcut stopped"};
}

StepResult step_result_unsupported(const ShortcutStep& step) {
  return StepResult{step.id, step.type, StepStatus::unsupported, std::nullopt,
                    "not supported in headless/MCP execution"};
}

// Keys come out in a fixed order, with output and message written through optional_string whether
// present or not.
void write_step_result(const StepResult& result, json::Writer& writer) {
  writer.begin_object();
  writer.key("stepId");
  writer.string(result.step_id);
  writer.key("type");
  writer.string(result.type);
  writer.key("status");
  writer.string(step_status_text(result.status));
  writer.key("output");
  writer.optional_string(result.output);
  writer.key("message");
  writer.optional_string(result.message);
  writer.end_object();
}

void write_step_result(const StepResult& result, std::string& out) {
  json::Writer writer(out, false);
  write_step_result(result, writer);
}

}  // namespace quarvel
