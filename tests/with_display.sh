#!/usr/bin/env bash
# Runs a command with an X display: the session's when DISPLAY is set, else a private
# Xvfb server of its own, stopped when the command ends. Without either it exits 77,
# which ctest counts as skipped. Listing the tests of a GoogleTest binary needs no
# display and runs directly. Every test that needs a display goes through this script
# (the widget tests, the editor tests and each run of the host with --editor), so tests
# that run at the same time each have a server of their own and never wait for one.
#
# The private server takes a display number from 100 up, never :0: a framework program
# started without DISPLAY (the host tests' plug-in host) connects to :0 when a server is
# there, and must not meet one of ours that goes away under it. A number another server
# holds makes Xvfb exit at once ("already active", or no listening socket), and the next
# number is tried. A server that neither says it is ready nor exits is waited for, never
# stopped and started again: on a busy machine a start can take seconds, and one begun
# again from nothing takes no less. The whole wait is bounded (TALVEX_DISPLAY_WAIT
# seconds, 12 by default); a server that fails or is not ready by then fails the command
# at once with the server's own lines, and its log is kept.
set -u
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: no X display and no Xvfb"
  exit 77
fi
wait_limit=${TALVEX_DISPLAY_WAIT:-12}
case "$wait_limit" in
  '' | *[!0-9]*) echo "with_display: TALVEX_DISPLAY_WAIT must be a whole number of seconds" >&2; exit 2 ;;
esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/talvex_display.XXXXXX")
xvfb=""
keep_log=0
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  if [ "$keep_log" = 0 ]; then rm -rf "$dir"; fi
}
trap cleanup EXIT
# Fails the command now: the server's lines, with the log kept where they came from.
give_up() {
  keep_log=1
  {
    echo "with_display: $1"
    if [ -s "$dir/xvfb.log" ]; then cat "$dir/xvfb.log"; fi
    echo "with_display: the server's log is kept in $dir/xvfb.log"
  } >&2
  exit 1
}
# The server writes its display number to this pipe when it is ready. The script holds
# the pipe open for reading and writing itself, so opening it never blocks, and a read
# with a time limit both waits for the number and paces the checks on the server.
mkfifo "$dir/ready"
exec 4<>"$dir/ready"
# Times in milliseconds from bash's own clock (no process started to read it).
now_ms() { local t=${EPOCHREALTIME/./}; now=$((10#$t / 1000)); }
now_ms
deadline=$((now + wait_limit * 1000))
number=""
first=$((100 + $$ % 400))
# Without GLX: nothing here draws with OpenGL, and loading the software renderer for it
# is half of a start's work. The server's output goes to its log only: a server left
# behind must not hold the test's output open.
for n in $(seq "$first" $((first + 50))); do
  Xvfb ":$n" -displayfd 3 -nolisten tcp -screen 0 1024x768x24 -extension GLX 3>"$dir/ready" 4<&- >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  got=""
  while :; do
    # (a read that runs out of time keeps what came of the line so far)
    line=""
    if read -r -t 0.1 -u 4 line; then
      number=$got$line
      break 2
    fi
    got=$got$line
    if ! kill -0 "$xvfb" 2>/dev/null; then
      wait "$xvfb" 2>/dev/null
      xvfb=""
      break
    fi
    now_ms
    if [ "$now" -ge "$deadline" ]; then
      give_up "Xvfb :$n was not ready within $wait_limit s (the machine may be overloaded)"
    fi
  done
  # It exited: the number is taken, or the server cannot start at all.
  if ! grep -q -e 'already active' -e 'Cannot establish any listening sockets' -e 'Could not create lock file' \
    "$dir/xvfb.log"; then
    give_up "Xvfb :$n did not start:"
  fi
  now_ms
  if [ "$now" -ge "$deadline" ]; then
    give_up "no free display number found within $wait_limit s"
  fi
done
exec 4<&-
if [ -z "$number" ]; then
  give_up "no free display number from :$first to :$((first + 50))"
fi
DISPLAY=":$number" "$@"
exit $?
