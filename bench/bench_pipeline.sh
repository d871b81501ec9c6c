#!/usr/bin/env bash
# Decoding speed of the module's video pipeline (WebM parser + VpxDecoder,
# every picture decoded and converted to BGRA, see bench_pipeline.cpp) side
# by side with `vpxdec --noblit -t N` and
# `ffmpeg -threads N -c:v libvpx[-vp9] -i FILE -an -f rawvideo -pix_fmt bgra -y /dev/null`
# on clips made here with ffmpeg's libvpx encoders (cached in BUILD/bench_clips,
# never committed). The three run in turn, RUNS times; each figure is the
# median over the runs of the whole process: pictures/s (wall clock), CPU
# seconds (user + system) and peak RSS. Each clip is measured with N = 1
# (VIDEOPLAYER_DECODE_THREADS=1) and with the thread count the module chooses.
#
#   bash bench/bench_pipeline.sh [BUILD_DIR]     (default: build-bench)
#   RUNS=5 CLIPS="vp9_1080p vp9_2160p" bash bench/bench_pipeline.sh
#   BEFORE=OTHER_BUILD/bin/bench_pipeline bash bench/bench_pipeline.sh
#       (also runs another build of the module, e.g. of an older commit, in
#       the same alternation, as "before")
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
CLIPDIR="$BUILD/bench_clips"
RUNS="${RUNS:-3}"
mkdir -p "$CLIPDIR"

source "$ROOT/scripts/common.sh"
vp_install_packages ffmpeg vpx-tools time libbenchmark-dev

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVP_BUILD_BENCH=ON -DVP_BUILD_TESTS=OFF \
      -DVP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD" --target bench_pipeline -j8 >/dev/null
BENCH="$BUILD/bin/bench_pipeline"

# name codec size seconds bitrate alpha
ALL_CLIPS=(
    "vp8_360p   vp8 640x360   10 1M  no"
    "vp8_720p   vp8 1280x720  10 3M  no"
    "vp8a_720p  vp8 1280x720  10 3M  yes"
    "vp9_720p   vp9 1280x720  10 2M  no"
    "vp9_1080p  vp9 1920x1080 10 4M  no"
    "vp9_2160p  vp9 3840x2160 3  16M no"
)
CLIPS="${CLIPS:-vp8_360p vp8_720p vp8a_720p vp9_720p vp9_1080p vp9_2160p}"

# Quick encodes (realtime, several threads); VP9 with as many tile columns
# as the width allows, as streaming encoders make them.
make_clip() {
    local name=$1 codec=$2 size=$3 seconds=$4 rate=$5 alpha=$6 out="$CLIPDIR/$1.webm"
    [ -s "$out" ] && return
    echo "making $out..." >&2
    local src="testsrc2=size=$size:rate=30:duration=$seconds" enc
    if [ "$alpha" = yes ]; then
        src="$src,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X+4*N,256)'"
    fi
    if [ "$codec" = vp8 ]; then
        enc=(-c:v libvpx -deadline realtime -cpu-used 8 -threads 8 -b:v "$rate" -g 120)
        [ "$alpha" = yes ] && enc+=(-auto-alt-ref 0 -pix_fmt yuva420p)
    else
        enc=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -threads 8 -row-mt 1 -tile-columns 6
             -frame-parallel 0 -b:v "$rate" -g 120 -pix_fmt yuv420p)
    fi
    ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "$src" "${enc[@]}" -f webm "$out.tmp"
    mv "$out.tmp" "$out"
}

# run TAG OUTFILE CMD... : appends "TAG wall user sys maxrss_kb" to OUTFILE
run() {
    local tag=$1 out=$2
    shift 2
    local t
    t=$(mktemp)
    /usr/bin/time -f "%e %U %S %M" -o "$t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; rm -f "$t"; return 1; }
    echo "$tag $(tail -1 "$t")" >>"$out"
    rm -f "$t"
}

RESULTS="$CLIPDIR/results.txt"
: >"$RESULTS"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for clip in $CLIPS; do
    line=""
    for c in "${ALL_CLIPS[@]}"; do
        set -- $c
        [ "$1" = "$clip" ] && line="$c"
    done
    [ -n "$line" ] || { echo "unknown clip $clip" >&2; exit 1; }
    set -- $line
    name=$1 codec=$2
    make_clip "$@"
    file="$CLIPDIR/$name.webm"
    info=$("$BENCH" "$file")
    pictures=$(echo "$info" | awk '{print $2}')
    chosen=$(echo "$info" | awk '{print $4}')
    ffcodec=libvpx
    [ "$codec" = vp9 ] && ffcodec=libvpx-vp9
    counts=1
    [ "$chosen" != 1 ] && counts="1 $chosen"
    for n in $counts; do
        for _ in $(seq "$RUNS"); do
            run "$name $n $pictures module" "$RESULTS" env VIDEOPLAYER_DECODE_THREADS="$n" "$BENCH" "$file"
            if [ -n "${BEFORE:-}" ]; then
                run "$name $n $pictures before" "$RESULTS" env VIDEOPLAYER_DECODE_THREADS="$n" "$BEFORE" "$file"
            fi
            run "$name $n $pictures vpxdec" "$RESULTS" vpxdec --noblit -t "$n" "$file"
            run "$name $n $pictures ffmpeg" "$RESULTS" ffmpeg -nostdin -threads "$n" -c:v "$ffcodec" -i "$file" \
                -an -f rawvideo -pix_fmt bgra -y /dev/null
        done
    done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$RESULTS" <<'PY'
import statistics, sys
rows = {}
order = []
for line in open(sys.argv[1]):
    name, n, pictures, tool, wall, user, system, rss = line.split()
    key = (name, int(n))
    if key not in rows:
        rows[key] = {}
        order.append(key)
    rows[key].setdefault(tool, []).append((int(pictures), float(wall), float(user) + float(system), int(rss)))
print()
print("| clip | N | tool | pictures/s | CPU s | CPU ms/picture | peak RSS MB | module ÷ tool (pictures/s) |")
print("|---|---|---|---|---|---|---|---|")
for key in order:
    med = {}
    for tool, runs in rows[key].items():
        pictures = runs[0][0]
        wall = statistics.median(r[1] for r in runs)
        cpu = statistics.median(r[2] for r in runs)
        rss = statistics.median(r[3] for r in runs)
        med[tool] = (pictures / wall if wall > 0 else 0, cpu, 1000 * cpu / pictures, rss / 1024)
    for tool in ("module", "before", "vpxdec", "ffmpeg"):
        if tool not in med:
            continue
        pps, cpu, ms, rss = med[tool]
        ratio = "" if tool == "module" else "%.2f" % (med["module"][0] / pps)
        print("| %s | %d | %s | %.1f | %.2f | %.2f | %.1f | %s |" % (key[0], key[1], tool, pps, cpu, ms, rss, ratio))
PY
