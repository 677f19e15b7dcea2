// The MCP serving loop over file descriptors: one request per input line,
// one reply per output line.
#pragma once

#include "mcp/dispatch.h"

namespace quarvel::mcp {

/// Serves the lines of `input_fd`, writing each reply line to `output_fd`.
/// Returns at the end of input, on a read failure and on a line that is not
/// valid UTF-8 (that line gets no reply). A reply that cannot be written
/// ends the process with status 101 after a message on standard error.
void serve_lines(int input_fd, int output_fd, bool read_write, const ToolCaller& call_tool);

/// Serves on the process's standard input and output. The two channels are
/// moved to private descriptors first, so that nothing else in the process
/// and no child can read protocol lines or write into the reply stream:
/// descriptor 0 then reads /dev/null and descriptor 1 goes to standard error.
void serve_stdio(bool read_write, const ToolCaller& call_tool);

}  // namespace quarvel::mcp
