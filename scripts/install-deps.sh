#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# ardour (Ardour 7, headless) and python3 render through the plug-in in a real DAW in
# the tests (scripts/ardour-render.sh).
$SUDO apt-get install -y --no-install-recommends \
  cmake ninja-build pkg-config g++ juce-modules-source libfftw3-dev \
  libgtest-dev libgmock-dev libbenchmark-dev xvfb clang libclang-rt-14-dev libtsan2 patch \
  ardour python3
