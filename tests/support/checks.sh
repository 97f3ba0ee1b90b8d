# shellcheck shell=bash
# Verdicts and waits for the shell end-to-end scripts. Source it, then:
#
#   fail MESSAGE...              "FAILED: MESSAGE" on stderr and exit 1, for a script that ends
#                                at its first broken expectation
#   check SENTENCE COMMAND...    runs COMMAND and counts a verdict: "ok   - SENTENCE", or
#                                "FAIL - SENTENCE" followed by COMMAND's output
#   check_passed SENTENCE        the same verdicts, for a check worked out in the script;
#   check_failed SENTENCE [DETAIL]...    each DETAIL is shown under a failure
#   checks_summary               "N passed, M failed"; status 0 when none failed
#   wait_for [--while PID] [--every S] SECONDS COMMAND...
#                                runs COMMAND, its output dropped, every S seconds (0.1) until it
#                                succeeds; status 1 once SECONDS have passed, or as soon as
#                                process PID has ended
#   process_ended PID            status 0 once process PID has ended

checks_passed=0
checks_failed=0

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

check_passed() {
  checks_passed=$((checks_passed + 1))
  echo "ok   - $1"
}

check_failed() {
  local detail
  checks_failed=$((checks_failed + 1))
  echo "FAIL - $1"
  shift
  for detail in "$@"; do
    [ -n "$detail" ] || continue
    # shellcheck disable=SC2001  # indents every line, which an expansion cannot anchor
    sed 's/^/       /' <<<"$detail"
  done
}

check() {
  local sentence=$1 output
  shift
  if output=$("$@" 2>&1); then
    check_passed "$sentence"
  else
    check_failed "$sentence" "$output"
  fi
}

checks_summary() {
  echo "$checks_passed passed, $checks_failed failed"
  [ "$checks_failed" -eq 0 ]
}

wait_for() {
  local pid="" every=0.1 deadline
  while [ $# -gt 0 ]; do
    case $1 in
      --while) pid=$2; shift 2 ;;
      --every) every=$2; shift 2 ;;
      *) break ;;
    esac
  done
  # SECONDS counts whole seconds: waiting until it passes the deadline waits at least $1 s.
  deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    if [ "$SECONDS" -gt "$deadline" ]; then
      return 1
    fi
    sleep "$every"
  done
}

process_ended() {
  ! kill -0 "$1" 2>/dev/null
}
