/*
 * Builds the ToolServices for a live AppState and runs the stdio server with them. Each service is
 * a lambda: the vault directory and the secure variables are read from the captured state on every
 * call, and the other services forward to the vault and engine functions. Because state is
 * captured by reference, it must outlive the services.
 */
#include "mcp/server.h"

#include <memory>
#include <utility>

#include "engine/runner.h"
#include "mcp/serve_loop.h"
#include "vault/secrets.h"
#include "vault/vault_files.h"
#include "vault/vault_lock.h"

namespace quarvel::mcp {

ToolServices state_tool_services(AppState& state) {
  ToolServices services;
  // The directory is looked up again on each call, so a vault change in state is seen by the next
  // tool call.
  services.vault_dir = [&state] { return current_vault_dir(state); };
  services.load_shortcuts = [](const std::filesystem::path& vault) {
    return load_vault_shortcuts_at(vault);
  };
  services.save_shortcuts = [](const std::filesystem::path& vault,
                               const std::vector<Shortcut>& shortcuts) {
    return save_vault_shortcuts_at(vault, shortcuts);
  };
  services.lock_vault =
      [](const std::filesystem::path& vault) -> std::expected<std::shared_ptr<void>, std::string> {
    // The lock is type-erased into a shared_ptr<void>. Whoever holds that pointer keeps the
    // VaultLock object alive until the last copy goes away.
    auto lock = VaultLock::acquire(vault);
    if (!lock) return std::unexpected(lock.error());
    return std::make_shared<VaultLock>(std::move(*lock));
  };
  services.list_folders = [](const std::filesystem::path& vault) {
    return list_vault_folders(vault);
  };
  services.load_secure_variables = [&state] { return load_secure_variables(state.data_dir); };
  services.run_shortcut = [](const Shortcut& shortcut, const std::vector<Shortcut>& all,
                             const std::filesystem::path& vault,
                             const json::StringMap& secure_variables) {
    return run_shortcut_headless(shortcut.steps, all, vault, secure_variables);
  };
  services.now = [] { return std::chrono::system_clock::now(); };
  return services;
}

void mcp_serve(AppState& state, bool read_write) {
  const ToolServices services = state_tool_services(state);
  // services is a local here, so it stays alive for the whole serve_stdio loop that the lambda
  // captures it by reference for.
  serve_stdio(read_write, [&](std::string_view name, const json::Value& arguments) {
    return call_tool(services, read_write, name, arguments);
  });
}

}  // namespace quarvel::mcp
