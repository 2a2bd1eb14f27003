#!/bin/sh
# Times of opening plug-in instances through the project's host, one after another in
# one process (talvex_host --open-times), with the synthetic instruments installed, with
# the recorded set (the files analysed from the General MIDI SoundFont and the
# synthetic rest, as the main job installs them; where the build made it) and with an
# empty instrument folder; the difference of the first instances is the loading of the
# instrument files. Run after a build:
#
#     bench/open-times.sh [BUILD_DIR] [N] [RUNS]
#
# Prints, for each folder, the median over RUNS processes of the module's time, the
# first instance's time and the median and largest time of the further instances (ms).
set -eu
usage() {
    echo "usage: bench/open-times.sh [BUILD_DIR] [N] [RUNS]"
    echo "  BUILD_DIR  the build folder (build)"
    echo "  N          instances opened one after another in each process (10)"
    echo "  RUNS       processes per folder, whose times are taken as medians (5)"
    echo "Times opening instances with the synthetic instruments, the recorded set (where"
    echo "the build made it, in BUILD_DIR/instruments-recorded) and no instruments."
}
case "${1:-}" in
-h | --help) usage; exit 0 ;;
-*) echo "open-times.sh: unknown option $1 (bench/open-times.sh --help tells the arguments)" >&2; exit 2 ;;
esac
build=${1:-build}
n=${2:-10}
runs=${3:-5}
for value in "$n" "$runs"; do
    case "$value" in
    '' | *[!0-9]* | 0*) echo "open-times.sh: N and RUNS are whole numbers from 1, not \"$value\"" >&2; exit 2 ;;
    esac
done
if [ ! -d "$build" ]; then
    echo "open-times.sh: no build folder $build" >&2
    exit 2
fi
host=$(find "$build/tools" -type f -name talvex_host -perm -u+x 2>/dev/null | head -n 1)
bundle=$(find "$build/plugin" -type d -name TalvexEnsemble.vst3 2>/dev/null | head -n 1)
make_instruments="$build/tools/talvex_make_instruments"
if [ -z "$host" ] || [ -z "$bundle" ] || [ ! -x "$make_instruments" ]; then
    echo "open-times.sh: build the host, the plug-in and talvex_make_instruments first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
"$make_instruments" "$work/synthetic" >/dev/null
folders="synthetic"
if [ -f "$build/instruments-recorded/.talvex-instruments" ]; then
    ln -s "$(cd "$build/instruments-recorded" && pwd)" "$work/recorded"
    folders="$folders recorded"
fi
folders="$folders empty"

for folder in $folders; do
    for run in $(seq "$runs"); do
        TALVEX_QUIET=1 TALVEX_DATA_DIR="$work/$folder" "$host" "$bundle" --open-times "$n" >"$work/$folder.$run"
    done
    cat "$work/$folder".* | awk -v folder="$folder" -v runs="$runs" '
        function median(a, k,   i, j, t) {
            for (i = 2; i <= k; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        /^module:/ { m[++nm] = $2 }
        /^open 1:/ { f[++nf] = $3; next }
        /^open / { o[++no] = $3; if ($3 > big) big = $3 }
        END {
            printf "%-9s module %6.1f  first %6.1f", folder, median(m, nm), median(f, nf)
            if (no > 0)
                printf "  further median %5.1f  largest %5.1f", median(o, no), big
            else
                printf "  no further instances"
            printf "  (%d runs)\n", runs
        }'
done
