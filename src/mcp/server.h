// The MCP server mode: JSON-RPC on standard input and output over the vault
// and the engine.
#pragma once

#include "mcp/tools.h"
#include "vault/app_state.h"

namespace quarvel::mcp {

/// The tools' view of `state`: the vault it names, its data folder's secure
/// variables, the engine and the system clock.
[[nodiscard]] ToolServices state_tool_services(AppState& state);

/// Serves until standard input ends, cannot be read or delivers a line that
/// is not valid UTF-8, then returns. Read-only unless `read_write`. A reply
/// that cannot be written ends the process with status 101.
void mcp_serve(AppState& state, bool read_write);

}  // namespace quarvel::mcp
