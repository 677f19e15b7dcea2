// The seven MCP tools over the vault and the engine.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/runtime.h"
#include "mcp/json_rpc.h"
#include "vault/shortcut.h"

namespace quarvel::mcp {

/// What the tools use of the vault, the clock and the engine. The real set
/// works on the application state (`state_tool_services`); tests fake it.
struct ToolServices {
  /// The current vault folder; each tool asks once and works on that path.
  std::function<std::filesystem::path()> vault_dir;
  /// Every shortcut of the vault, read anew; never fails.
  std::function<std::vector<Shortcut>(const std::filesystem::path& vault)> load_shortcuts;
  /// Writes the whole list into the vault.
  std::function<std::expected<void, std::string>(const std::filesystem::path& vault,
                                                 const std::vector<Shortcut>& shortcuts)>
      save_shortcuts;
  /// Held by the write tools from their load to the end of their save; the
  /// error text is answered like a failed save.
  std::function<std::expected<std::shared_ptr<void>, std::string>(
      const std::filesystem::path& vault)>
      lock_vault;
  /// The vault's folder names, sorted.
  std::function<std::vector<std::string>(const std::filesystem::path& vault)> list_folders;
  std::function<json::StringMap()> load_secure_variables;
  std::function<std::vector<StepResult>(const Shortcut& shortcut, const std::vector<Shortcut>& all,
                                        const std::filesystem::path& vault,
                                        const json::StringMap& secure_variables)>
      run_shortcut;
  std::function<std::chrono::system_clock::time_point()> now;
};

/// The current time as decimal nanoseconds since the Unix epoch; "0" before it.
[[nodiscard]] std::string unix_nanos_text(std::chrono::system_clock::time_point now);

/// Runs the tool `name`; nullopt when no tool has that name. All seven are
/// accepted in both modes; the writing ones refuse in read-only mode.
[[nodiscard]] std::optional<HandlerResult> call_tool(const ToolServices& services, bool read_write,
                                                     std::string_view name,
                                                     const json::Value& arguments);

}  // namespace quarvel::mcp
