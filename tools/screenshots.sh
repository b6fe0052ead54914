#!/usr/bin/env bash
# Saves PNG screenshots of the tray menu, the login views, both preference panes, the status images
# and a notification bubble, rendered by the real widgets under Xvfb, so a person can check them by eye.
#   tools/screenshots.sh [OUTPUT_FOLDER]     (default: work/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-work/screenshots}
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target test_gui_screenshots
mkdir -p "$out"
VOREL_SCREENSHOT_DIR="$(cd "$out" && pwd)" QT_QPA_PLATFORM=xcb \
  xvfb-run -a build/default/tests/gui/test_gui_screenshots
echo "Screenshots in $out:"
ls "$out"
