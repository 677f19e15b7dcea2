// Hands a link, a mail link or a path to the desktop's default program.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "engine/process.h"

namespace quarvel {

/// How long the opener is waited for. One that runs longer (a browser
/// started in the foreground) is left running and counts as done.
inline constexpr std::chrono::milliseconds kOpenerWait{10'000};

/// Runs `xdg-open` with the target as its one argument (no shell), its
/// standard input and output on the null device, and waits for it. Fails
/// with "failed to open '<target>': <reason>" when it cannot be started or
/// exits with a non-zero status.
std::expected<void, std::string> open_in_default_app(std::string_view target);
std::expected<void, std::string> open_in_default_app(std::string_view target,
                                                     ProcessRunner& runner);

}  // namespace quarvel
