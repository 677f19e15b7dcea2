// What every engine action receives and returns, and how the actions that
// live in other files join the dispatch table.
//
// An action is a plain function `StepResult (const ActionContext&)`. The
// frame (`execute_step`) has already rendered the step's value and
// parameter. Actions never throw on purpose; anything that escapes anyway
// becomes the step's error result.
//
// Current output: actions do NOT set `state.output` themselves. For the
// types whose result replaces the current output, the frame copies the
// result's output into the state when the status is ok; the other types
// leave it alone. Which type does what is fixed in the dispatch table
// (dispatch.cc), so an action only returns its result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/runtime.h"
#include "vault/shortcut.h"

namespace quarvel {

struct EngineServices;

struct ActionContext {
  const ShortcutStep& step;
  /// The step's value and parameter, rendered against the state as it was
  /// at the start of the step.
  const std::string& value;
  const std::optional<std::string>& parameter;
  RuntimeState& state;
  /// Every shortcut of the vault (run-shortcut looks its target up here).
  std::span<const Shortcut> shortcuts;
  /// Relative paths of a step resolve against it; shell commands run in it.
  const std::filesystem::path& vault_dir;
  /// 0 for a directly run step, one more per enclosing run-shortcut.
  std::uint32_t depth;
  const EngineServices& services;

  /// The value, or the current output when the value trimmed is empty or is
  /// "Shortcut Input".
  [[nodiscard]] std::string input() const;
  /// The rendered params entry; none when absent or blank after rendering.
  [[nodiscard]] std::optional<std::string> param(std::string_view key) const;
  /// A path typed in the step, resolved against the vault folder.
  [[nodiscard]] std::filesystem::path resolve_path(std::string_view text) const;
};

using ActionFn = StepResult (*)(const ActionContext&);

/// The file, shell, desktop, web and model actions (save-file, list-folder,
/// create-folder, run-shell-command, open-url, send-email, copy-clipboard,
/// web-request, openai-response, brenalo-response, brenalo-chat): returns
/// the action for one of these type ids, or nullptr when it has none (the
/// step is then unsupported). The other types never reach it.
///
/// Defined in io_actions.cc, next to those actions.
ActionFn find_io_action(std::string_view type);

}  // namespace quarvel
