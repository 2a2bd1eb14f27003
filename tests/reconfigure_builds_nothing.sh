#!/usr/bin/env bash
# A configure of a built folder with nothing changed must leave the next build nothing
# to do: no generated file rewritten, so nothing is compiled, linked or copied to
# ~/.vst3 again (a DAW would scan the plug-in again). Configures the folder as it is
# configured (its own cache), then asks ninja what a build would do, without doing it.
# The dry run reads a copy of the build's manifest: with the manifest itself, ninja
# would first plan to re-run CMake (its check of globbed folders always runs) and show
# nothing past that.
#
#   reconfigure_builds_nothing.sh CMAKE NINJA SOURCE_DIR BUILD_DIR
set -u
if [ $# -ne 4 ]; then
  echo "usage: $0 CMAKE NINJA SOURCE_DIR BUILD_DIR" >&2
  exit 2
fi
cmake=$1 ninja=$2 source=$3 build=$4
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
if ! configure=$("$cmake" -S "$source" -B "$build" 2>&1); then
  echo "$configure"
  echo "the configure failed"
  exit 1
fi
cp "$build/build.ninja" "$manifest"
plan=$("$ninja" -C "$build" -f "$manifest" -n -d explain 2>&1)
if grep -q '^ninja: no work to do' <<<"$plan"; then
  exit 0
fi
echo "after a configure with nothing changed, a build would do this (ninja -n -d explain):"
head -n 60 <<<"$plan"
echo "(the build folder was not up to date before, or the configure rewrote what these steps depend on)"
exit 1
