/*
 * Implements the desktop actions, which hand a text to the system opener or the clipboard. Each
 * action has a one-argument form for the dispatch table that passes system_open or system_copy. A
 * second form takes any DesktopCall, so the same logic can run against another opener or
 * clipboard. A failed call becomes the step's error, carrying the call's own message.
 */
#include "engine/desktop_actions.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "engine/clipboard.h"
#include "engine/opener.h"
#include "engine/percent_encode.h"

namespace quarvel {
namespace {

std::expected<void, std::string> system_open(std::string_view target) {
  return open_in_default_app(target);
}
std::expected<void, std::string> system_copy(std::string_view text) {
  return set_clipboard_text(text);
}

bool blank(std::string_view text) {
  return unicode::trim(text).empty();
}

}  // namespace

std::string mailto_link(std::string_view recipient, const std::optional<std::string>& subject,
                        const std::optional<std::string>& body) {
  std::string link = "mailto:" + percent_encode(recipient, "@+,");
  // The first part present gets '?' and the next one '&'. A subject alone gives
  // "mailto:a@b?subject=…", and a body alone gives "mailto:a@b?body=…".
  char separator = '?';
  if (subject) {
    link += separator;
    link += "subject=" + percent_encode(*subject);
    separator = '&';
  }
  if (body) {
    link += separator;
    link += "body=" + percent_encode(*body);
  }
  return link;
}

StepResult action_open_url(const ActionContext& context) {
  return action_open_url(context, system_open);
}

StepResult action_open_url(const ActionContext& context, const DesktopCall& open) {
  std::string target = context.input();
  if (blank(target)) return step_result_error_static(context.step, "url is empty");
  if (auto opened = open(target); !opened) {
    return step_result_error(context.step, std::move(opened.error()));
  }
  // The output is the target as rendered, untrimmed; a blank target never reaches the opener.
  return step_result_ok(context.step, std::move(target));
}

StepResult action_send_email(const ActionContext& context) {
  return action_send_email(context, system_open);
}

StepResult action_send_email(const ActionContext& context, const DesktopCall& open) {
  auto to = context.param("to");
  if (!to) {
    return step_result_error_static(context.step,
                                    "recipient email address is required (fill the 'To' field)");
  }
  std::optional<std::string> subject = context.param("subject");
  // The params entries take precedence. Otherwise the step's value serves as the subject and its
  // parameter as the body, each only when non-blank.
  if (!subject && !blank(context.value)) subject = context.value;
  std::optional<std::string> body = context.param("body");
  if (!body && context.parameter && !blank(*context.parameter)) body = *context.parameter;

  // The trimmed recipient is used both in the link and in the success message.
  std::string recipient(unicode::trim(*to));
  if (auto opened = open(mailto_link(recipient, subject, body)); !opened) {
    return step_result_error(context.step, std::move(opened.error()));
  }
  return step_result_ok(context.step, fmt::format("composing email to {}", recipient));
}

StepResult action_copy_clipboard(const ActionContext& context) {
  return action_copy_clipboard(context, system_copy);
}

StepResult action_copy_clipboard(const ActionContext& context, const DesktopCall& copy) {
  // No blank check here, so an empty input is copied as an empty text.
  std::string text = context.input();
  if (auto copied = copy(text); !copied) {
    return step_result_error(context.step, std::move(copied.error()));
  }
  return step_result_ok(context.step, std::move(text));
}

}  // namespace quarvel
