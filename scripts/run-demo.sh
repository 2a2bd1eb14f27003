#!/usr/bin/env bash
# The main job on a fresh machine: installs what it needs, builds the plug-in, the
# project's VST3 host and the demo tools (nothing else), and renders the demo piece
# through the plug-in to out/demo.wav, with its spectrogram in out/demo.png.
# The instruments are written into out/instruments and the demo reads them from there
# (TALVEX_DATA_DIR): those that have a recorded counterpart in Debian's General MIDI
# SoundFont analysed from it, the rest synthetic test tones. They are also put into
# the user's data folder when it holds no instrument files (or only ones a main job put
# there, never over a file of the user's), so that the plug-in sounds in a DAW. Safe
# to run again: a run with nothing changed analyses nothing.
#
#   scripts/run-demo.sh [--verbose]
#
# It prints the demo's slots, the render's summary and where the files are. The
# installation and build lines go to out/build.log (shown when a step fails); while a
# step runs, one line shows how far it is (the build's steps done and to do), updated
# in place on a terminal, else printed again every 20 s. A run with nothing
# changed builds nothing and leaves the installed plug-in as it is, and says so. The
# engine's diagnostic lines are off unless TALVEX_QUIET=0 is set or --verbose is given,
# which also shows the installation and the build as they run.
set -euo pipefail
cd "$(dirname "$0")/.."

verbose=0
for arg in "$@"; do
  case "$arg" in
    --verbose | -v) verbose=1 ;;
    --help | -h) sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run-demo: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done
if [ "$verbose" = 1 ]; then
  export TALVEX_QUIET="${TALVEX_QUIET:-0}"
else
  export TALVEX_QUIET="${TALVEX_QUIET-1}"
fi

mkdir -p out
log=out/build.log
: >"$log"
# One step of the installation or the build: its lines go to the log unless --verbose.
# While it runs, a line tells what it does and for how long, with the build's steps done
# and to do (ninja's "[done/total]" lines in the log): on a terminal one line updated in
# place every second, otherwise a line every 20 s.
on_terminal=0
if [ -t 1 ]; then on_terminal=1; fi
progress() {
  local what=$1 from=$2 status
  status=$(tail -n +"$from" "$log" | grep -o '^\[[0-9]*/[0-9]*\]' | tail -n 1 | tr -d '[]') || true
  if [ -n "$status" ]; then
    printf '%s: %s of %s steps done, %s to do (%d s)' "$what" "${status%/*}" "${status#*/}" \
      "$((${status#*/} - ${status%/*}))" "$((SECONDS - started))"
  else
    printf '%s (%d s)' "$what" "$((SECONDS - started))"
  fi
}
# Shows the progress line until it is killed.
monitor() {
  local what=$1 from=$2 shown=$SECONDS
  while sleep 1; do
    if [ "$on_terminal" = 1 ]; then
      printf '\r\033[K  %s' "$(progress "$what" "$from")"
    elif [ $((SECONDS - shown)) -ge 20 ]; then
      echo "  $(progress "$what" "$from")"
      shown=$SECONDS
    fi
  done
}
monitor_pid=""
trap 'if [ -n "$monitor_pid" ]; then kill "$monitor_pid" 2>/dev/null; fi' EXIT
step() {
  local what=$1
  shift
  if [ "$verbose" = 1 ]; then
    # Shown as they come, and kept in the log as well.
    "$@" 2>&1 | tee -a "$log"
    return
  fi
  local from status=0
  from=$(($(wc -l <"$log") + 1))
  monitor "$what" "$from" &
  monitor_pid=$!
  "$@" >>"$log" 2>&1 || status=$?
  kill "$monitor_pid" 2>/dev/null || true
  wait "$monitor_pid" 2>/dev/null || true
  monitor_pid=""
  if [ "$on_terminal" = 1 ]; then printf '\r\033[K'; fi
  if [ "$status" != 0 ]; then
    tail -n 40 "$log" >&2
    echo "run-demo: failed: $* (the whole log is in $log)" >&2
    exit 1
  fi
}

started=$SECONDS
echo "installing packages and building the plug-in, the host and the demo tools (lines in $log) ..."
step "installing packages" scripts/install-deps.sh --demo
step "configuring the build" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
build_from=$(($(wc -l <"$log") + 1))
step "building" cmake --build build --target talvex_plugin_VST3 talvex_host talvex_make_instruments \
  talvex_analyse talvex_demo_piece talvex_spectrogram
if [ "$verbose" = 0 ] && tail -n +"$build_from" "$log" | grep -q '^ninja: no work to do'; then
  echo "nothing to build: all was up to date, the plug-in is left as it was ($((SECONDS - started)) s)"
else
  echo "built in $((SECONDS - started)) s"
fi

host=$(find build/tools/talvex_host_artefacts -type f -name talvex_host | head -n 1)
bundle=$(find build/plugin/talvex_plugin_artefacts -type d -name TalvexEnsemble.vst3 | head -n 1)
spectrogram=$(find build/tools/talvex_spectrogram_artefacts -type f -name talvex_spectrogram | head -n 1)

# The instruments, for the demo and for a DAW: the files that have a recorded
# counterpart in Debian's General MIDI SoundFont analysed from it, the rest synthetic
# test tones; without the SoundFont, the synthetic set. A second run with nothing
# changed analyses nothing.
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
mkdir -p out/instruments
if [ -f "$soundfont" ]; then
  analysis_from=$(($(wc -l <"$log") + 1))
  analysis_started=$SECONDS
  step "analysing the instruments from $soundfont" \
    build/tools/talvex_make_instruments out/instruments --soundfont "$soundfont"
  if [ "$verbose" = 0 ] && tail -n +"$analysis_from" "$log" | grep -q 'nothing to do$'; then
    echo "instruments: out/instruments holds them already, made from the same sources: nothing analysed"
  elif [ "$verbose" = 0 ]; then
    echo "instruments analysed from $soundfont into out/instruments in $((SECONDS - analysis_started)) s"
  fi
  set_note="analysed from $soundfont where it records them, synthetic test tones for the rest"
else
  build/tools/talvex_make_instruments out/instruments >/dev/null
  echo "no General MIDI SoundFont at $soundfont (package fluid-soundfont-gm): the synthetic instruments only"
  set_note="synthetic test tones"
fi
# The plug-in reads the first of its data folders that exists; the set goes into the
# user's own folder when the folder it reads holds no instrument file, or when the
# user's folder holds instruments a main job put there (known by their bytes, which
# its stamp records; the synthetic test tones that earlier versions copied; or a copy
# of its own cut short, which is completed). A file of the user's there is kept. A
# folder that cannot take them (a link to nothing, say) is named in one line, and the
# demo renders all the same.
if install_line=$(build/tools/talvex_make_instruments --install out/instruments 2>&1); then
  case "$install_line" in
    *"put there for a DAW"*) instruments_note="$install_line ($set_note)" ;;
    *) instruments_note="$install_line" ;;
  esac
else
  instruments_note="not put into the user's folder: ${install_line#*: cannot put the instruments into }"
fi

echo
echo "the demo piece: the recorded orchestra, then the articulations that stay synthetic (seconds):"
build/tools/talvex_demo_piece out/demo.mid >out/demo-slots.txt
while read -r from to name; do
  printf '  %5.1f to %5.1f  %s\n' "$from" "$to" "$name"
done <out/demo-slots.txt

echo
echo "rendering it through the plug-in ..."
TALVEX_DATA_DIR="$PWD/out/instruments" "$host" "$bundle" --render out/demo.wav --midi out/demo.mid
"$spectrogram" out/demo.wav out/demo.png --slots out/demo-slots.txt --title "TalvexEnsemble demo piece: out/demo.wav" >/dev/null

installed_bundle="$HOME/.vst3/TalvexEnsemble.vst3"
if grep -q '^TALVEX_INSTALL_VST3:BOOL=OFF' build/CMakeCache.txt; then
  installed_bundle="$bundle (not copied to ~/.vst3: TALVEX_INSTALL_VST3 is off)"
fi
echo
echo "files:"
echo "  out/demo.wav        the demo piece rendered through the plug-in: listen to it"
echo "  out/demo.png        its spectrogram, each slot named above its time span"
echo "  out/demo.mid        the demo piece as a MIDI file (out/demo-slots.txt: its slots)"
echo "  the plug-in         $installed_bundle"
echo "  instruments         $instruments_note"
echo "  build lines         $log"
