// The desktop actions: open-url, send-email, copy-clipboard.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/action.h"

namespace quarvel {

/// Hands a text to the desktop (the opener or the clipboard).
using DesktopCall = std::function<std::expected<void, std::string>(std::string_view)>;

/// "mailto:" with the encoded recipient, then "?subject=…&body=…" for the
/// parts that are given.
[[nodiscard]] std::string mailto_link(std::string_view recipient,
                                      const std::optional<std::string>& subject,
                                      const std::optional<std::string>& body);

StepResult action_open_url(const ActionContext& context);
StepResult action_open_url(const ActionContext& context, const DesktopCall& open);
StepResult action_send_email(const ActionContext& context);
StepResult action_send_email(const ActionContext& context, const DesktopCall& open);
StepResult action_copy_clipboard(const ActionContext& context);
StepResult action_copy_clipboard(const ActionContext& context, const DesktopCall& copy);

}  // namespace quarvel
