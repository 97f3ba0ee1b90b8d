#!/usr/bin/env bash
# The viewer's manual page against what the viewer does: every console line it can print,
# and the exit status of its failures, which the end-to-end tests check in the program.
#
#   manual_check.sh <Orvix.1>
set -euo pipefail
source "$(dirname "$0")/../support/checks.sh"
page=$1

for line in \
  " Error ! camera could not be opened" \
  " check if the camera is connected to the Raspberry Pi board" \
  " Error ! no display for the camera window: " \
  " Error ! snapshot could not be written to snapshotTest3_120821.jpg in the working directory"; do
  grep -qF -- "\"$line\"" "$page" || fail "the manual does not list the console line \"$line\""
done

status=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
if grep -qi "always 0" <<<"$status"; then
  fail "the manual says the exit status is always 0"
fi
grep -qx '\.B 1' <<<"$status" || fail "the manual does not name exit status 1 for a failure"
grep -q "camera could not be opened" <<<"$status" ||
  fail "the manual does not give the exit status of a camera that cannot be opened"
echo "the manual lists every console line and the failures' exit status"
