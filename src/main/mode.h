// How the command line chooses the program's mode.
#pragma once

#include <span>
#include <string_view>

namespace quarvel {

struct ProgramMode {
  bool mcp = false;
  /// Only meaningful in the MCP mode.
  bool read_write = false;
};

/// The MCP server when the first argument is exactly "mcp", read-write when
/// any argument is exactly "--read-write"; the desktop otherwise. Every other
/// argument is ignored.
[[nodiscard]] ProgramMode choose_mode(std::span<const std::string_view> args);

}  // namespace quarvel
