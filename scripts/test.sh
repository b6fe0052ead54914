#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui, e2e, the reference service's
# own tests) with a real Secret Service on a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
dbus-run-session -- scripts/with-keyring.sh \
  ctest --test-dir build/default --output-on-failure -j"$(nproc)" "$@"
