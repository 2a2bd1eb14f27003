#!/usr/bin/env bash
# The main job on a fresh machine: installs what it needs, builds the plug-in and the
# project's VST3 host, and renders the demo piece through the plug-in to out/demo.wav,
# with its spectrogram in out/demo.png.
# The synthetic test instruments are written into out/instruments first, and the
# instrument files are read from there (TALVEX_DATA_DIR). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
host=$(find build/tools/talvex_host_artefacts -type f -name talvex_host | head -n 1)
bundle=$(find build/plugin/talvex_plugin_artefacts -type d -name TalvexEnsemble.vst3 | head -n 1)
mkdir -p out/instruments
build/tools/talvex_make_instruments out/instruments
echo "demo piece: start and end of each family's slot, in seconds"
build/tools/talvex_demo_piece out/demo.mid
TALVEX_DATA_DIR="$PWD/out/instruments" "$host" "$bundle" --info --render out/demo.wav --midi out/demo.mid
echo "wrote out/demo.wav"
spectrogram=$(find build/tools/talvex_spectrogram_artefacts -type f -name talvex_spectrogram | head -n 1)
"$spectrogram" out/demo.wav out/demo.png
