// Events from the native side to the page, through the application handle.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quarvel {

inline constexpr std::string_view kConsoleLogEvent = "console-log";
inline constexpr std::string_view kVaultChangedEvent = "vault-changed";

/// The application handle as far as events go: the window shell implements
/// it, tests record with it. `emit` may be called from any thread and must not
/// wait for the UI thread (the UI thread may be joining the caller).
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Hands `event` with `payload` to every web view and in-process listener.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const json::Value& payload) = 0;
};

/// The payload of "console-log".
struct ConsoleLogEvent {
  std::string level;  // such as "warn"
  std::string scope;  // such as "vault"
  std::string message;
};

/// The payload as a JSON object; written compact, its keys come sorted
/// (level, message, scope).
[[nodiscard]] json::Value console_log_payload(const ConsoleLogEvent& event);

/// Emits "console-log" with `event`; the sink's failure is returned as is.
std::expected<void, std::string> emit_console_log(EventSink& app, ConsoleLogEvent event);

}  // namespace quarvel
