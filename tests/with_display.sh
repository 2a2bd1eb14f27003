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
# holds makes Xvfb exit at once, and the next number is tried.
set -u
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "skipped: no X display and no Xvfb"
  exit 77
fi
dir=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
number=""
first=$((100 + $$ % 400))
for n in $(seq "$first" $((first + 50))); do
  : >"$dir/display"
  Xvfb ":$n" -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  for _ in $(seq 1 200); do
    if [ -s "$dir/display" ] || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if [ -s "$dir/display" ] && kill -0 "$xvfb" 2>/dev/null; then
    number=$(head -n 1 "$dir/display")
    break
  fi
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  xvfb=""
done
if [ -z "$number" ]; then
  echo "Xvfb did not start:"; cat "$dir/xvfb.log"
  exit 1
fi
DISPLAY=":$number" "$@"
exit $?
