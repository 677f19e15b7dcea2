/*
 * Sets the MCP mode only when the first argument is "mcp", then looks for "--read-write" anywhere.
 */
#include "main/mode.h"

#include <algorithm>

namespace quarvel {

ProgramMode choose_mode(std::span<const std::string_view> args) {
  ProgramMode mode;
  if (args.empty() || args.front() != "mcp") return mode;
  mode.mcp = true;
  mode.read_write = std::ranges::find(args, std::string_view("--read-write")) != args.end();
  return mode;
}

}  // namespace quarvel
