#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again: when
# every package is installed already it changes nothing and asks no mirror.
#   scripts/install-deps.sh          everything (the build, the tests, CI)
#   scripts/install-deps.sh --demo   only what the main job (scripts/run-demo.sh) needs
#   scripts/install-deps.sh --help   print this text
set -euo pipefail
demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    --help | -h) sed -n '2,6s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "install-deps: unknown option $arg (it takes --demo or --help)" >&2; exit 2 ;;
  esac
done
# The build: the plug-in, the host and the tools (GoogleTest too, which the build's
# configure step looks for).
# The analyser that makes instruments from recordings reads sound files with libsndfile
# and renders SoundFont presets with libfluidsynth; Debian's General MIDI SoundFont
# (fluid-soundfont-gm, MIT licence) is what the main job analyses.
packages=(cmake ninja-build pkg-config g++ juce-modules-source libfftw3-dev patch libgtest-dev libgmock-dev
  libsndfile1-dev libfluidsynth-dev fluid-soundfont-gm)
if [ "$demo" = 0 ]; then
  # The tests and CI: benchmarks, a virtual display, clang with its sanitizer runtimes
  # for the fuzz targets and ThreadSanitizer, and ardour (Ardour 7, headless) with
  # python3, to render through the plug-in in a real DAW (scripts/ardour-render.sh);
  # fluidsynth, whose own renders of a preset are the recordings the analysed
  # instruments are compared with.
  packages+=(libbenchmark-dev xvfb clang libclang-rt-14-dev libtsan2 ardour python3 fluidsynth)
fi
missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
