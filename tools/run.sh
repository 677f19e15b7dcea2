#!/usr/bin/env bash
# Starts the program. This build has no window yet, so it starts the MCP
# server on this terminal, read-write, and says so.
set -euo pipefail
bin=${1:?binary}
echo "quarvel: this build has no window yet; starting the MCP server (read-write) on standard input and output." >&2
echo "quarvel: send JSON-RPC lines, end with Ctrl-D." >&2
exec "$bin" mcp --read-write
