#!/usr/bin/env bash
# Black-box tests of the built binary: installs the pinned MCP client from the
# lock file, then runs every *.test.mjs here with Node's test runner.
set -euo pipefail
binary=$(cd "$(dirname "${1:?path of the quarvel binary}")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
npm ci --no-audit --no-fund --loglevel=error
QUARVEL_BINARY="$binary" node --test --test-concurrency=4 --test-timeout=60000 ./*.test.mjs
