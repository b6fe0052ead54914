#!/usr/bin/env bash
# Installs what is missing, builds, and runs the agent for real.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/default/src/app/vorel "$@"
else
  exec build/default/src/app/vorel --headless "$@"
fi
