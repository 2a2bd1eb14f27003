#!/usr/bin/env bash
# Runs a command with an X display: the session's when DISPLAY is set, else a private
# Xvfb server on a free display number (Xvfb picks it itself, so parallel runs do not
# race). Without either it exits 77, which ctest counts as skipped. Listing the tests of
# a GoogleTest binary needs no display and runs directly.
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
trap 'rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
for _ in $(seq 1 200); do
  if [ -s "$dir/display" ] || ! kill -0 "$xvfb" 2>/dev/null; then break; fi
  sleep 0.05
done
number=$(head -n 1 "$dir/display" 2>/dev/null)
if [ -z "$number" ]; then
  echo "Xvfb did not start:"; cat "$dir/xvfb.log"
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  exit 1
fi
DISPLAY=":$number" "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc
