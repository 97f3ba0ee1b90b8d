# shellcheck shell=bash
# A private X server for the scripts that need a screen of their own. Source it, then:
#
#   start_x_server WIDTHxHEIGHT     starts Xvfb on a free display and exports DISPLAY
#   stop_x_server                   ends it (also safe when none runs)
#
# Xvfb picks the display number itself and reports it once it accepts connections
# (-displayfd), so nothing here scans for a free number or waits on a guess.

x_server_pid=""

start_x_server() {
  local size=$1 numbers
  numbers=$(mktemp)
  # -noreset: otherwise the server resets, pointer included, whenever its last client leaves.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$numbers" >/dev/null 2>&1 &
  x_server_pid=$!
  local tries=100
  until [ -s "$numbers" ]; do
    if ! kill -0 "$x_server_pid" 2>/dev/null || [ "$tries" -eq 0 ]; then
      rm -f "$numbers"
      echo " Error ! the virtual X server (Xvfb) did not start" >&2
      return 1
    fi
    tries=$((tries - 1))
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$numbers")"
  export DISPLAY
  rm -f "$numbers"
}

stop_x_server() {
  if [ -n "$x_server_pid" ]; then
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
    x_server_pid=""
  fi
}
