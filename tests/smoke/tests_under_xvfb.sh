#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own (1280 × 720, no window manager), on the real display
# platform rather than offscreen, and ends the display afterwards. Any missing tool is a failure.
# Usage: tests_under_xvfb.sh <test program> [its arguments…]
set -euo pipefail

for tool in Xvfb xwininfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "xvfb tests: $tool is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
done

# As in program_under_xvfb.sh: Xvfb picks a free display and writes its number once it accepts
# connections, and -noreset keeps the display up between the readiness probe's client and the program's.
work=$(mktemp -d)
server=
stop_server() {
  if [[ -n "$server" ]] && kill -0 "$server" 2>/dev/null; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
display=
for _ in $(seq 1200); do
  if [[ -s "$work/display" ]] && grep -q '^[0-9][0-9]*$' "$work/display"; then
    display=$(head -n 1 "$work/display")
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb tests: Xvfb ended before it took a display:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z "$display" ]]; then
  echo "xvfb tests: Xvfb did not report a display" >&2
  exit 1
fi
served=false
for _ in $(seq 1200); do
  if DISPLAY=":$display" xwininfo -root >/dev/null 2>&1; then
    served=true
    break
  fi
  sleep 0.1
done
if [[ "$served" != true ]]; then
  echo "xvfb tests: Xvfb on :$display served no client" >&2
  exit 1
fi
unset QT_QPA_PLATFORM
DISPLAY=":$display" "$@"
