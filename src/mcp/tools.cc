/*
 * Implements the seven MCP tools and call_tool, which routes a tool name to its handler. Handlers
 * read their arguments through text_argument and reach the vault, clock and engine only through
 * ToolServices. They answer with text or error envelopes. A missing required argument is a
 * JSON-RPC invalid-params error, while a tool failure (not found, read-only mode, lock or save
 * failure) is a successful reply flagged isError. Each of the three writing tools checks
 * read_write before reading any argument.
 */
#include "mcp/tools.h"

#include <utility>

#include "engine/runner.h"
#include "mcp/tool_table.h"
#include "vault/action_catalog.h"

namespace quarvel::mcp {
namespace {

using json::Value;

constexpr std::string_view kDefaultCategory = "Starter Shortcuts";

// An argument counts only when it is present and a JSON string.
std::optional<std::string> text_argument(const Value& arguments, std::string_view name) {
  // A non-object arguments value makes every argument absent. A present but non-string member
  // counts as absent too, so {"id": 5} leads to missing_id_error.
  if (!arguments.is_object()) return std::nullopt;
  auto found = arguments.find(name);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string pretty_shortcut(const Shortcut& shortcut) {
  std::string out;
  write_shortcut_pretty(shortcut, out);
  return out;
}

HandlerResult list_shortcuts(const ToolServices& services, const Value& arguments) {
  // The category filter applies only when category is a string; otherwise every shortcut is
  // listed.
  std::vector<Shortcut> shortcuts = services.load_shortcuts(services.vault_dir());
  if (auto category = text_argument(arguments, "category"))
    filter_shortcuts_by_category(shortcuts, *category);
  return mcp_text_result(write_values_pretty(summarize_shortcuts(shortcuts)));
}

HandlerResult get_shortcut(const ToolServices& services, const Value& arguments) {
  auto id = text_argument(arguments, "id");
  if (!id) return std::unexpected(missing_id_error());
  const std::vector<Shortcut> shortcuts = services.load_shortcuts(services.vault_dir());
  // A lookup miss is answered as an isError tool result, not as a JSON-RPC error.
  const Shortcut* found = find_shortcut_by_id_or_name(shortcuts, *id);
  if (found == nullptr) return mcp_error_result("Shortcut '" + *id + "' not found");
  return mcp_text_result(pretty_shortcut(*found));
}

HandlerResult list_folders(const ToolServices& services) {
  return mcp_text_result(write_texts_pretty(services.list_folders(services.vault_dir())));
}

HandlerResult list_actions(const Value& arguments) {
  return mcp_text_result(
      write_actions_pretty(filter_actions_by_category(text_argument(arguments, "category"))));
}

// position is 1-based as passed by ++position, so the first step's id is "step-1". A non-object
// element still yields a step with an empty type and value, keeping the step count equal to the
// array length.
ShortcutStep step_from_argument(const Value& element, std::size_t position) {
  static const Value kNoMembers = Value::object();
  const Value& members = element.is_object() ? element : kNoMembers;
  ShortcutStep step;
  step.id = "step-" + std::to_string(position);
  step.type = text_argument(members, "type").value_or("");
  auto title = text_argument(members, "title");
  // Without a given title, the action's catalogue title for the type is used.
  step.title = title ? std::move(*title) : action_title(step.type);
  step.value = text_argument(members, "value").value_or("");
  step.parameter = text_argument(members, "parameter");
  // Non-string members of params are dropped silently.
  if (auto params = members.find("params"); params != members.end() && params->is_object()) {
    for (const auto& [key, value] : params->items()) {
      if (value.is_string()) step.params.emplace(key, value.get<std::string>());
    }
  }
  return step;
}

HandlerResult create_shortcut(const ToolServices& services, bool read_write,
                              const Value& arguments) {
  if (!read_write) {
    return mcp_error_result(
        "Error: Write operations are disabled because this MCP server is in read-only mode.");
  }
  auto name = text_argument(arguments, "name");
  if (!name) return std::unexpected(missing_name_error());

  Shortcut shortcut;
  // An absent or non-array steps member gives a shortcut with zero steps, even though the schema
  // lists steps as required.
  if (auto steps = arguments.find("steps"); steps != arguments.end() && steps->is_array()) {
    std::size_t position = 0;
    for (const Value& element : *steps)
      shortcut.steps.push_back(step_from_argument(element, ++position));
  }
  // The id is the clock's nanoseconds since the epoch, as decimal text.
  shortcut.id = "shortcut-" + unix_nanos_text(services.now());
  shortcut.name = std::move(*name);
  shortcut.icon = text_argument(arguments, "icon").value_or("command");
  shortcut.color = text_argument(arguments, "color").value_or("blue");
  shortcut.description = text_argument(arguments, "description");
  shortcut.category = text_argument(arguments, "category").value_or(std::string(kDefaultCategory));
  shortcut.actions_count = static_cast<std::uint32_t>(shortcut.steps.size());

  // Another server or the desktop may write the same vault: keep the whole
  // read-change-write under the vault lock.
  const std::filesystem::path vault = services.vault_dir();
  // The lock is taken only after the shortcut is built, and it is held in lock until return. The
  // load, append and save therefore all happen under it.
  auto lock = services.lock_vault(vault);
  if (!lock) return mcp_error_result("Error saving shortcut: " + lock.error());
  std::vector<Shortcut> shortcuts = services.load_shortcuts(vault);
  shortcuts.push_back(shortcut);
  if (auto saved = services.save_shortcuts(vault, shortcuts); !saved) {
    return mcp_error_result("Error saving shortcut: " + saved.error());
  }
  return mcp_text_result("Successfully created shortcut '" + shortcut.name +
                         "' (id: " + shortcut.id + ")");
}

HandlerResult delete_shortcut(const ToolServices& services, bool read_write,
                              const Value& arguments) {
  if (!read_write) {
    return mcp_error_result(
        "Error: Delete operations are disabled because this MCP server is in read-only mode.");
  }
  auto id = text_argument(arguments, "id");
  if (!id) return std::unexpected(missing_id_error());

  const std::filesystem::path vault = services.vault_dir();
  auto lock = services.lock_vault(vault);
  if (!lock) return mcp_error_result("Error deleting shortcut: " + lock.error());
  std::vector<Shortcut> shortcuts = services.load_shortcuts(vault);
  // Comparing sizes shows whether any shortcut matched, and nothing is saved when none did.
  // Deletion matches by id only, whereas get and execute also accept a name.
  const std::size_t before = shortcuts.size();
  remove_shortcut_by_id(shortcuts, *id);
  if (shortcuts.size() == before) return mcp_error_result("Shortcut '" + *id + "' not found");
  if (auto saved = services.save_shortcuts(vault, shortcuts); !saved) {
    return mcp_error_result("Error deleting shortcut: " + saved.error());
  }
  return mcp_text_result("Successfully deleted shortcut '" + *id + "'");
}

HandlerResult execute_shortcut(const ToolServices& services, bool read_write,
                               const Value& arguments) {
  if (!read_write) {
    return mcp_error_result(
        "Error: Execution is disabled because this MCP server is in read-only mode.");
  }
  auto id = text_argument(arguments, "id");
  if (!id) return std::unexpected(missing_id_error());
  // Execution takes no vault lock and works on the list as loaded. The full list is passed to the
  // runner alongside the chosen shortcut.
  const std::filesystem::path vault = services.vault_dir();
  const std::vector<Shortcut> shortcuts = services.load_shortcuts(vault);
  const Shortcut* found = find_shortcut_by_id_or_name(shortcuts, *id);
  if (found == nullptr) return mcp_error_result("Shortcut '" + *id + "' not found");
  // Secure variables are loaded only once the shortcut has been found.
  const json::StringMap secure_variables = services.load_secure_variables();
  return mcp_text_result(
      write_step_results_pretty(services.run_shortcut(*found, shortcuts, vault, secure_variables)));
}

}  // namespace

// A clock at or before the epoch gives "0". Otherwise the result is decimal nanoseconds, so 1.5 s
// after the epoch gives "1500000000".
std::string unix_nanos_text(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() <= 0) return "0";
  // Nanoseconds fit 64 bits (signed) until the year 2262; the system clock's own
  // representation is 64-bit as well, so nothing larger can arrive.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::to_string(static_cast<unsigned long long>(nanos));
}

// Names are compared exactly and case-sensitively. An unknown name returns nullopt, leaving the
// answer for that case to the caller.
std::optional<HandlerResult> call_tool(const ToolServices& services, bool read_write,
                                       std::string_view name, const json::Value& arguments) {
  if (name == "list_shortcuts") return list_shortcuts(services, arguments);
  if (name == "get_shortcut") return get_shortcut(services, arguments);
  if (name == "list_folders") return list_folders(services);
  if (name == "list_actions") return list_actions(arguments);
  if (name == "create_shortcut") return create_shortcut(services, read_write, arguments);
  if (name == "delete_shortcut") return delete_shortcut(services, read_write, arguments);
  if (name == "execute_shortcut") return execute_shortcut(services, read_write, arguments);
  return std::nullopt;
}

}  // namespace quarvel::mcp
