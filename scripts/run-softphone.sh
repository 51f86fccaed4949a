#!/usr/bin/env bash
# Installs what is missing, builds the softphone and starts it with the
# arguments given (for example: call 123, shutdown, maximized).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
# Without arguments the window opens at once ("maximized"); otherwise the
# program starts in the tray as usual.
if [ "$#" -eq 0 ]; then set -- maximized; fi
exec build/default/bin/TevraVoIPClient "$@"
