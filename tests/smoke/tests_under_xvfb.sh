#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own (1280 × 720, no window manager), on the real display
# platform rather than offscreen, and ends the display afterwards. Any missing tool is a failure.
# Usage: tests_under_xvfb.sh <test program> [its arguments…]
set -euo pipefail

source "$(dirname "$0")/virtual_display.sh"
start_virtual_display 1280x720 "xvfb tests"
unset QT_QPA_PLATFORM
DISPLAY=":$display" "$@"
