#!/usr/bin/env bash
# .ci/check-warnings against made-up build logs: a warning about one of the project's
# own files fails it (an absolute path, one relative to the build folder, with colour
# codes), one about the framework's modules, a patched copy in a build folder or a
# file outside the clone does not.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
check="$root/.ci/check-warnings"
work=$(mktemp -d "$root/build-check-warnings-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
expect() {
  local want=$1 what=$2 line=$3 status=0
  printf '[1/2] Building CXX object x.o\n%b\n[2/2] Linking CXX executable x\n' "$line" >"$work/build.log"
  "$check" "$root" "$work/build.log" >/dev/null 2>&1 || status=$?
  if { [ "$want" = pass ] && [ "$status" != 0 ]; } || { [ "$want" = fail ] && [ "$status" = 0 ]; }; then
    echo "check-warnings should $want on $what: $line"
    failures=$((failures + 1))
  fi
}
expect fail "an own source" "$root/tools/talvex_host.cpp:12:3: warning: unused variable 'x' [-Wunused-variable]"
expect fail "an own header, relative to the build folder" "../engine/SynthCore.h:40:1: warning: extra ';' [-Wpedantic]"
expect fail "a coloured line" "\033[1m$root/tools/demo_piece.cpp:7:2: \033[0;1;35mwarning: \033[0msomething [-Wfoo]"
expect pass "the framework's modules" "/usr/share/juce/modules/juce_core/juce_core.cpp:10:3: warning: theirs [-Wfoo]"
expect pass "a patched copy in a build folder" "$work/juce_patched/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp:9:1: warning: theirs"
expect pass "a file outside the clone" "/tmp/elsewhere.cpp:1:1: warning: not ours"
expect pass "a log without warnings" "In file included from $root/tools/talvex_host.cpp:4:"
if [ "$failures" != 0 ]; then
  exit 1
fi
echo "check-warnings: all cases as expected"
