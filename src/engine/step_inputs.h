// Braces tokens and the ways actions read their inputs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/runtime.h"
#include "vault/shortcut.h"

namespace quarvel {

/// Replaces "{input}" with the current output, then "{step:KEY}" with the
/// step outputs, then "{NAME}" with the variables. Tokens naming nothing
/// stay; secure variables are never inserted.
///
/// Variables whose values name each other can double the text with every
/// pass; a text that would grow past `kMaxRenderedText` throws
/// std::length_error, which the step frame turns into the step's error.
inline constexpr std::size_t kMaxRenderedText = std::size_t{64} << 20;
[[nodiscard]] std::string render_template(std::string_view text, const RuntimeState& state);

/// The rendered value, or the current output (empty when none) when the
/// value trimmed is empty or is "Shortcut Input".
[[nodiscard]] std::string value_or_input(std::string_view rendered_value, const RuntimeState& state);

/// The rendered params entry `key`; none when absent or blank after
/// rendering.
[[nodiscard]] std::optional<std::string> step_param(const ShortcutStep& step,
                                                    const RuntimeState& state,
                                                    std::string_view key);

/// An absolute path stays as it is; anything else is joined to the vault
/// folder. Nothing is normalised or checked.
[[nodiscard]] std::filesystem::path resolve_step_path(const std::filesystem::path& vault_dir,
                                                      std::string_view text);

}  // namespace quarvel
