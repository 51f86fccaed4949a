#!/usr/bin/env bash
# Installs what is missing, builds the softphone and starts it with the
# arguments given (for example: call 123, shutdown, maximized).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/bin/TevraVoIPClient "$@"
