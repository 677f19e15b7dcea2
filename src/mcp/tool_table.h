// What an MCP client sees of the tools: the tools/list table and the JSON
// texts the tools answer with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/runtime.h"
#include "vault/action_catalog.h"
#include "vault/shortcut.h"

namespace quarvel::mcp {

/// {"tools":[…]}: the four reading tools, then in read-write mode the three
/// writing ones. Built afresh on every call.
[[nodiscard]] json::Value mcp_tools_list(bool read_write);

/// One {actionsCount, category, description, id, name} object per shortcut.
[[nodiscard]] std::vector<json::Value> summarize_shortcuts(const std::vector<Shortcut>& shortcuts);

/// Equality of texts when only the ASCII letters A-Z are folded.
[[nodiscard]] bool equals_ascii_case_folded(std::string_view a, std::string_view b);

/// Keeps the shortcuts of `category` (ASCII case folded), in order.
void filter_shortcuts_by_category(std::vector<Shortcut>& shortcuts, std::string_view category);
/// Removes every shortcut whose id is exactly `id`.
void remove_shortcut_by_id(std::vector<Shortcut>& shortcuts, std::string_view id);

/// All catalogue rows, or those of `category` (ASCII case folded), in table order.
[[nodiscard]] std::vector<const ActionCatalogEntry*> filter_actions_by_category(
    const std::optional<std::string>& category);

/// Indented JSON arrays; nothing follows the closing bracket.
[[nodiscard]] std::string write_actions_pretty(const std::vector<const ActionCatalogEntry*>& rows);
[[nodiscard]] std::string write_step_results_pretty(const std::vector<StepResult>& results);
[[nodiscard]] std::string write_values_pretty(const std::vector<json::Value>& values);
[[nodiscard]] std::string write_texts_pretty(const std::vector<std::string>& texts);

}  // namespace quarvel::mcp
