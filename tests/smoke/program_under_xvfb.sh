#!/usr/bin/env bash
# Starts the program in Demo mode on a virtual X display, waits (bounded) for its main window to map, saves a
# screenshot of the root window and ends the program by its process id. Any missing tool is a failure.
# Usage: program_under_xvfb.sh <program> <folder for the screenshot>
set -euo pipefail

if [[ "${1:-}" == "--on-display" ]]; then
  program=$2
  shots=$3
  home=$(mktemp -d)
  pid=
  cleanup() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$home"
  }
  trap cleanup EXIT
  # The program's folders go to a throw-away home; the real display platform is used, not offscreen.
  unset QT_QPA_PLATFORM
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home"
  "$program" --demo --demo-root "$home/demo" >"$shots/program.log" 2>&1 &
  pid=$!
  mapped=false
  # A generous bound: a sanitizer build on a loaded machine starts slowly.
  for _ in $(seq 1200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "smoke: the program ended before its window mapped:" >&2
      cat "$shots/program.log" >&2
      exit 1
    fi
    # The main window is the top-level window of class "mervane" titled with its first page, All Songs (Qt's
    # hidden leader window has no class).
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"All Songs": \("mervane" "Mervane"\)/ { print $1; exit }')
    if [[ -n "$window" ]] && xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      mapped=true
      break
    fi
    sleep 0.1
  done
  if [[ "$mapped" != true ]]; then
    echo "smoke: the main window titled All Songs did not map" >&2
    exit 1
  fi
  # Give the first paint a moment; the result does not depend on it.
  sleep 1
  scrot --overwrite "$shots/mervane-demo.png"
  test -s "$shots/mervane-demo.png"
  xwininfo -id "$window" | grep -E 'Width|Height'
  echo "smoke: window mapped; screenshot at $shots/mervane-demo.png"
  exit 0
fi

program=$1
shots=$2
if ! command -v scrot >/dev/null 2>&1; then
  echo "smoke: scrot is missing (scripts/install-deps installs it)" >&2
  exit 1
fi
mkdir -p "$shots"
source "$(dirname "$0")/virtual_display.sh"
start_virtual_display 1440x900 smoke
DISPLAY=":$display" "$0" --on-display "$program" "$shots"
