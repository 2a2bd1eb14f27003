#!/usr/bin/env bash
# tests/with_display.sh against stand-ins for Xvfb (a script of that name first on the
# PATH): a server that fails makes the command fail at once with the server's own lines
# and keeps its log; one that is never ready fails it within the wait limit; a display
# number that is taken is passed over for the next one.
set -u
script="$(cd "$(dirname "$0")" && pwd)/with_display.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
cat >"$work/bin/Xvfb" <<'FAKE'
#!/usr/bin/env bash
case "$FAKE_XVFB" in
  fail) echo "(EE) Fatal server error: the stand-in refuses to start" >&2; exit 1 ;;
  never) exec sleep 60 ;;
  taken-once)
    if mkdir "$FAKE_XVFB_MARK" 2>/dev/null; then
      echo "(EE) Server is already active for display ${1#:}" >&2
      exit 1
    fi
    echo "${1#:}" >&3
    exec sleep 60 ;;
esac
FAKE
chmod +x "$work/bin/Xvfb"
failures=0
# Runs the script on a command that prints its display; sets out, status and took (ms).
run() {
  local start=${EPOCHREALTIME/./}
  out=$(env -u DISPLAY PATH="$work/bin:$PATH" TMPDIR="$work/tmp" FAKE_XVFB_MARK="$work/mark" "$@" \
    bash "$script" sh -c 'echo "display $DISPLAY"' 2>&1)
  status=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
}
check() {
  if ! eval "$2"; then
    echo "FAILED: $1 ($2)"
    echo "$out"
    failures=$((failures + 1))
  fi
}

run FAKE_XVFB=fail
check "a failing server fails the command" '[ "$status" = 1 ]'
check "at once" '[ "$took" -lt 3000 ]'
check "with the server's own lines" '[[ "$out" == *"the stand-in refuses to start"* ]]'
log=$(sed -n 's/.*log is kept in \(.*\)$/\1/p' <<<"$out")
check "and keeps its log" '[ -n "$log" ] && grep -q "refuses to start" "$log"'

run FAKE_XVFB=never TALVEX_DISPLAY_WAIT=1
check "a server never ready fails the command" '[ "$status" = 1 ]'
check "within the wait limit" '[ "$took" -ge 900 ] && [ "$took" -lt 4000 ]'
check "and says so" '[[ "$out" == *"was not ready within 1 s"* ]]'

run FAKE_XVFB=taken-once
check "a taken number is passed over" '[ "$status" = 0 ]'
check "for another one" '[[ "$out" == *"display :"* ]]'

if [ "$failures" = 0 ]; then echo "with_display.sh: all cases passed"; fi
[ "$failures" = 0 ]
