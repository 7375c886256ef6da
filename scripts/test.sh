#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (GL ones under virtual X servers).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

# Suites side by side; each GL suite has a virtual X server of its own
# (tests/withdisplay.sh).
ctest --test-dir build --output-on-failure --timeout 600 --parallel "$(nproc)" "$@"
