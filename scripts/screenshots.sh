#!/usr/bin/env bash
# Takes the viewer's screenshots into docs/screenshots/ from real windows on a virtual X server.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target nimbrel_screenshots
mkdir -p "$top/docs/screenshots"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$top/build/bin/nimbrel_screenshots" "$top/docs/screenshots"
