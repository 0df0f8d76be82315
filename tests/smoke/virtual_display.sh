# Sourced by the scripts that run a program on a virtual X display. start_virtual_display <WxH> <name for
# messages> starts Xvfb, waits (bounded) until it serves a client, and sets `display` to its number; the
# server ends with the sourcing script.
#
# Xvfb picks a free display itself and writes its number once it accepts connections, so parallel runs never
# race for one display number and a program never starts before its display is there. An X server resets
# when its last client leaves, and refuses connections while it does: -noreset keeps the display up between
# the readiness probe's client leaving and the program's arriving.

virtual_display_work=
virtual_display_server=
stop_virtual_display() {
  if [[ -n "$virtual_display_server" ]] && kill -0 "$virtual_display_server" 2>/dev/null; then
    kill "$virtual_display_server" 2>/dev/null || true
    wait "$virtual_display_server" 2>/dev/null || true
  fi
  if [[ -n "$virtual_display_work" ]]; then rm -rf "$virtual_display_work"; fi
}

start_virtual_display() {
  local size=$1 name=$2
  for tool in Xvfb xwininfo; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$name: $tool is missing (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
  virtual_display_work=$(mktemp -d)
  trap stop_virtual_display EXIT
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$virtual_display_work/display" \
    2>"$virtual_display_work/xvfb.log" &
  virtual_display_server=$!
  display=
  for _ in $(seq 1200); do
    if [[ -s "$virtual_display_work/display" ]] && grep -q '^[0-9][0-9]*$' "$virtual_display_work/display"; then
      display=$(head -n 1 "$virtual_display_work/display")
      break
    fi
    if ! kill -0 "$virtual_display_server" 2>/dev/null; then
      echo "$name: Xvfb ended before it took a display:" >&2
      cat "$virtual_display_work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ -z "$display" ]]; then
    echo "$name: Xvfb did not report a display" >&2
    exit 1
  fi
  # The number can come before the server takes clients: a loaded machine has seen a program refused. The
  # display is ready once a client of our own has been served.
  local served=false
  for _ in $(seq 1200); do
    if DISPLAY=":$display" xwininfo -root >/dev/null 2>&1; then
      served=true
      break
    fi
    if ! kill -0 "$virtual_display_server" 2>/dev/null; then
      echo "$name: Xvfb ended before it served a client:" >&2
      cat "$virtual_display_work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [[ "$served" != true ]]; then
    echo "$name: Xvfb on :$display served no client" >&2
    exit 1
  fi
}
