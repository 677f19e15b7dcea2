// Joins the file, shell, desktop, web and model actions to the dispatch
// table, each with the real processes, desktop and network.
#include <utility>

#include "engine/action.h"
#include "engine/desktop_actions.h"
#include "engine/file_actions.h"
#include "engine/model_actions.h"
#include "engine/shell_action.h"
#include "engine/web_actions.h"

namespace quarvel {

ActionFn find_io_action(std::string_view type) {
  static constexpr std::pair<std::string_view, ActionFn> kActions[] = {
      {"save-file", action_save_file},
      {"list-folder", action_list_folder},
      {"create-folder", action_create_folder},
      {"run-shell-command", action_run_shell_command},
      {"open-url", action_open_url},
      {"send-email", action_send_email},
      {"copy-clipboard", action_copy_clipboard},
      {"web-request", action_web_request},
      {"openai-response", action_openai_response},
      {"brenalo-response", brenalo_chat_completion},
      {"brenalo-chat", brenalo_chat_completion},
  };
  for (const auto& [id, action] : kActions) {
    if (id == type) return action;
  }
  return nullptr;
}

}  // namespace quarvel
