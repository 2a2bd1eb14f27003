#!/usr/bin/env bash
# The main job on a fresh machine: installs what it needs, builds everything and runs
# the engine demo. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build
build/tools/talvex_engine_demo
