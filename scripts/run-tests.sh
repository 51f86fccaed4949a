#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/run-tests.sh            normal build
#   scripts/run-tests.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/run-tests.sh tsan       ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
# g++ does not warn when a virtual call drops a [[nodiscard]] result; clang does.
if [ "$preset" = default ]; then python3 scripts/check-results.py; fi
