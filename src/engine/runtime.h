// The state carried through a run and the result of one step.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "vault/shortcut.h"

namespace quarvel {

/// The state of one run. Its JSON form has the first four fields only.
struct RuntimeState {
  json::StringMap variables;
  json::StringMap step_outputs;
  /// The current output; none at the start of a run.
  std::optional<std::string> output;
  /// Set by the stop actions; never cleared by the engine.
  bool stopped = false;
  /// Filled by the caller; never written, never inserted by a token, and
  /// read only by the actions that need a key.
  json::StringMap secure_variables;
};

/// JSON reading: every key optional, unknown keys skipped, a repeated key
/// refused, the array form of up to four values accepted. The secure
/// variables always come out empty.
json::Result<RuntimeState> read_runtime_state_json(json::Reader& reader);
/// A whole JSON text; the error is the reader's text with its position.
std::expected<RuntimeState, std::string> read_runtime_state_text(std::string_view text);
/// An already parsed value; the error has no position.
std::expected<RuntimeState, std::string> read_runtime_state_value(const json::Value& value);

/// Compact object "variables", "stepOutputs", "output", "stopped".
void write_runtime_state(const RuntimeState& state, std::string& out);
void write_runtime_state(const RuntimeState& state, json::Writer& writer);

enum class StepStatus : std::uint8_t { ok = 0, skipped = 1, unsupported = 2, error = 3 };

/// "ok", "skipped", "unsupported" or "error".
[[nodiscard]] std::string_view step_status_text(StepStatus status);

struct StepResult {
  std::string step_id;
  std::string type;
  StepStatus status = StepStatus::ok;
  /// Present only on ok (and not for every ok action).
  std::optional<std::string> output;
  /// Present on every status but ok.
  std::optional<std::string> message;

  bool operator==(const StepResult&) const = default;
};

// Result constructors: id and type are copied from the step.
[[nodiscard]] StepResult step_result_ok(const ShortcutStep& step, std::optional<std::string> output);
[[nodiscard]] StepResult step_result_error(const ShortcutStep& step, std::string message);
[[nodiscard]] StepResult step_result_error_static(const ShortcutStep& step, std::string_view message);
[[nodiscard]] StepResult step_result_skipped(const ShortcutStep& step);
[[nodiscard]] StepResult step_result_unsupported(const ShortcutStep& step);

/// Appends the compact form: "stepId", "type", "status", "output", "message".
void write_step_result(const StepResult& result, std::string& out);
/// The same object through a writer (compact or indented).
void write_step_result(const StepResult& result, json::Writer& writer);

}  // namespace quarvel
