#!/usr/bin/env bash
# Runs every test of one build folder: the C++ tests through CTest, then the
# black-box tests that drive the built binary from Node.
set -euo pipefail
build=${1:?build folder}
root=$(cd "$(dirname "$0")/.." && pwd)
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [ -x "$root/tests/blackbox/run.sh" ]; then
  bash "$root/tests/blackbox/run.sh" "$build/quarvel"
fi
