// The desktop clipboard, through a helper program that keeps owning the
// selection after we return.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/process.h"

namespace quarvel {

/// How long the helper may take to take over the text.
inline constexpr std::chrono::milliseconds kClipboardWait{5'000};

/// The display variables that choose the helper.
struct ClipboardDisplays {
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> x_display;        // DISPLAY
  /// Read from the process environment; empty values count as unset.
  static ClipboardDisplays from_environment();
};

/// Puts the text on the clipboard: `wl-copy` under Wayland, else
/// `xclip -selection clipboard` under X, the text on its standard input.
/// Fails with "failed to copy to clipboard: <reason>".
std::expected<void, std::string> set_clipboard_text(std::string_view text);
std::expected<void, std::string> set_clipboard_text(std::string_view text,
                                                    const ClipboardDisplays& displays,
                                                    ProcessRunner& runner);

}  // namespace quarvel
