#include "vault/console_log.h"

#include <utility>

#include "base/unicode.h"

namespace quarvel {

json::Value console_log_payload(const ConsoleLogEvent& event) {
  // Messages may quote paths, which are bytes; the page only takes UTF-8.
  return json::Value{{"level", unicode::to_valid_utf8(event.level)},
                     {"scope", unicode::to_valid_utf8(event.scope)},
                     {"message", unicode::to_valid_utf8(event.message)}};
}

std::expected<void, std::string> emit_console_log(EventSink& app, ConsoleLogEvent event) {
  return app.emit(kConsoleLogEvent, console_log_payload(std::move(event)));
}

}  // namespace quarvel
