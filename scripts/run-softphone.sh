#!/usr/bin/env bash
# Installs what is missing, builds the softphone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [ ! -x build/default/bin/TevraVoIPClient ]; then
  echo "The softphone's window is not built yet: this build has the engine libraries and their tests only." >&2
  exit 1
fi
exec build/default/bin/TevraVoIPClient "$@"
