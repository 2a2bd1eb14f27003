#!/usr/bin/env bash
# Renders a standard MIDI file through the TalvexEnsemble plug-in in Ardour 7, headless:
# installs the built bundle into ~/.vst3, makes sure Ardour has scanned it, creates a
# session on the dummy audio backend with one MIDI track playing the plug-in, puts the
# MIDI file on the track as a region (and, when given, a saved plug-in state into the
# session), and exports the master bus to a WAV file with ardour7-export.
#
# usage: scripts/ardour-render.sh --midi F.mid --out OUT.wav [--state STATE]
#            [--session DIR] [--bundle B.vst3] [--reopen OUT2.wav] [--rate HZ]
#
#   --state STATE   the plug-in's own saved state (talvex_host --save-component)
#   --session DIR   where the session is made (default: a new temporary folder,
#                   removed afterwards); an existing folder is replaced
#   --reopen OUT2   then open the session in Ardour, save it again (the plug-in
#                   writes its state anew) and export once more to OUT2
#   --bundle B      the bundle to install (default: the one the build made)
#   --rate HZ       the session's sample rate (default 44100): 11025, 22050, 44100,
#                   48000, 88200, 96000, 176400 or 192000
#   --help          print this text
#
# The session plays the MIDI file at 120 beats per minute from its start. Instrument
# files are read as the plug-in always reads them (TALVEX_DATA_DIR when set). Ardour's
# own output goes to ardour.log beside the session folder. An Ardour run that hangs is
# stopped after 60 s and run again, three runs at most; each hang is reported on
# standard error ("ardour-render: Ardour hung: ..."). A run that Ardour ends by a signal
# of its own (it aborts now and then) is reported ("ardour-render: Ardour crashed: ...")
# and run again in the same way. TALVEX_ARDOUR_LIMIT sets another
# limit in seconds (the tests' stand-in for a hung Ardour uses 1). Every check of the
# arguments is made before anything is installed or written, and each WAV file is
# exported under another name that takes its own only when the export is whole; a
# refusal or a failure is one line on standard error and a non-zero exit.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
midi="" out="" state="" session="" bundle="" reopen="" rate=44100
while [ $# -gt 0 ]; do
  case "$1" in
    --help | -h) sed -n '2,32s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --midi | --out | --state | --session | --bundle | --reopen | --rate)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "ardour-render: $1 needs a value, not an empty one" >&2; exit 2; }
      case "$1" in
        --midi) midi="$2" ;;
        --out) out="$2" ;;
        --state) state="$2" ;;
        --session) session="$2" ;;
        --bundle) bundle="$2" ;;
        --reopen) reopen="$2" ;;
        --rate) rate="$2" ;;
      esac
      shift 2 ;;
    *) echo "ardour-render: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
[ -n "$midi" ] && [ -n "$out" ] || { echo "ardour-render: --midi and --out are needed (try --help)" >&2; exit 2; }
case "$rate" in
  11025 | 22050 | 44100 | 48000 | 88200 | 96000 | 176400 | 192000) ;;
  *) echo "ardour-render: --rate $rate: not a rate the plug-in plays at (it plays at 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000 Hz)" >&2
     exit 2 ;;
esac
[ -f "$midi" ] || { echo "ardour-render: --midi: no such file $midi" >&2; exit 2; }
[ -z "$state" ] || [ -f "$state" ] || { echo "ardour-render: --state: no such file $state" >&2; exit 2; }
for file in "$out" ${reopen:+"$reopen"}; do
  folder=$(dirname "$file")
  if [ -d "$file" ] || [ ! -d "$folder" ] || [ ! -w "$folder" ]; then
    echo "ardour-render: cannot write $file (a folder, or no folder there that can be written)" >&2
    exit 2
  fi
done
command -v ardour7-lua >/dev/null && command -v ardour7-export >/dev/null ||
  { echo "ardour-render: Ardour 7 (ardour7-lua, ardour7-export) is not installed" >&2; exit 3; }
if [ -z "$bundle" ]; then
  bundle=$(find "$here/../build/plugin/talvex_plugin_artefacts" -type d -name TalvexEnsemble.vst3 2>/dev/null | head -n 1)
fi
[ -d "$bundle" ] || { echo "ardour-render: no plug-in bundle (build first, or --bundle)" >&2; exit 2; }
midi=$(realpath "$midi"); out=$(realpath -m "$out")
[ -z "$state" ] || state=$(realpath "$state")
[ -z "$reopen" ] || reopen=$(realpath -m "$reopen")

keep_session=1
if [ -z "$session" ]; then
  session=$(mktemp -d /tmp/talvex_ardour_XXXXXX)/session
  keep_session=0
fi
session=$(realpath -m "$session")
name=$(basename "$session")
# The session folder is made anew; a folder given by the caller is removed only when it
# is an Ardour session of that name (never a home folder or a project by mistake).
if [ -e "$session" ] && [ ! -f "$session/$name.ardour" ]; then
  echo "ardour-render: $session exists and is not a session named $name; not replacing it" >&2
  exit 2
fi
rm -rf "$session"
mkdir -p "$(dirname "$session")"
log="$(dirname "$session")/ardour.log"
: > "$log"

# Ardour can hang (its export under load, its main thread waiting for its butler): a
# run that has not ended after 60 s (an export takes 5 to 11 s) is stopped, said so on
# standard error, and run again, three runs at most.
ardour_limit=${TALVEX_ARDOUR_LIMIT:-60}
if ! [[ $ardour_limit =~ ^[1-9][0-9]*$ ]]; then
  echo "ardour-render: TALVEX_ARDOUR_LIMIT must be a whole number of seconds" >&2
  exit 2
fi
# ardour_prepare names a command run before each run (a hung run can leave half of what
# it makes behind).
ardour_prepare=""
ardour() {
  local attempt status last=124
  for attempt in 1 2 3; do
    [ -z "$ardour_prepare" ] || "$ardour_prepare"
    status=0
    timeout -k 10 "$ardour_limit" "$@" >>"$log" 2>&1 || status=$?
    local next="; running it again"
    [ "$attempt" -lt 3 ] || next=""
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "ardour-render: Ardour hung: $(basename "$1") did not end within ${ardour_limit} s, stopped (run $attempt of 3)$next" |
        tee -a "$log" >&2
    elif [ "$status" -gt 128 ]; then
      # Ardour itself aborts now and then (a double free as its export ends): a run
      # ended by a signal is run again like a hung one.
      echo "ardour-render: Ardour crashed: $(basename "$1") ended by signal $((status - 128)) (run $attempt of 3)$next" |
        tee -a "$log" >&2
    else
      return "$status"
    fi
    last=$status
  done
  return "$last"
}

# Ardour lists a new or rebuilt VST3 plug-in only after its scanner has indexed the
# bundle; its scan cache holds while the bundle's time stamps stay as they were. The
# bundle is installed (keeping the build's time stamps) and scanned only when its files,
# sizes or times differ from the one installed; otherwise neither is done again.
scan() {
  LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
    ardour /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/TalvexEnsemble.vst3" || true
}
mkdir -p "$HOME/.vst3"
installed="$HOME/.vst3/TalvexEnsemble.vst3"
listing() { (cd "$1" && find . -printf '%p %s %T@\n' | sort); }
if [ ! -d "$installed" ] || [ "$(listing "$bundle")" != "$(listing "$installed")" ]; then
  rm -rf "$installed"
  cp -a "$bundle" "$installed"
  scan
fi
remove_session() { rm -rf "$session"; }
make_session() {
  local status=0
  ardour_prepare=remove_session
  ardour ardour7-lua "$here/ardour/new_session.lua" "$session" "$name" "$rate" || status=$?
  ardour_prepare=""
  [ "$status" -ne 124 ] || { echo "ardour-render: Ardour hung on each run making the session (see $log)" >&2; exit 1; }
  grep -q "talvex-session: made" "$log"
}
# Should Ardour still not list the plug-in (a cache from elsewhere), a scan and one
# more try.
if ! make_session; then
  scan
  make_session || { echo "ardour-render: Ardour did not make the session with the plug-in (see $log)" >&2; exit 1; }
fi
python3 "$here/ardour/put_phrase.py" "$session" "$name" "$midi" ${state:+"$state"}
# Each export goes to a file beside its own, which takes its name when the export is whole.
export_session() {
  local partial
  partial="$(dirname "$1")/.$(basename "$1").partial.wav"
  remove_partial() { rm -f "$partial"; }
  ardour_prepare=remove_partial
  if ! { ardour ardour7-export "$session" "$name" -b float -o "$partial" && [ -s "$partial" ]; }; then
    rm -f "$partial"
    echo "ardour-render: the export failed (see $log)" >&2
    exit 1
  fi
  ardour_prepare=""
  mv -f "$partial" "$1"
}
export_session "$out"
if [ -n "$reopen" ]; then
  ardour ardour7-lua "$here/ardour/resave_session.lua" "$session" "$name" || true
  grep -q "talvex-session: saved" "$log" || { echo "ardour-render: the session could not be saved again (see $log)" >&2; exit 1; }
  export_session "$reopen"
fi
[ "$keep_session" = 1 ] || rm -rf "$(dirname "$session")"
echo "ardour-render: wrote $out${reopen:+ and $reopen}"
