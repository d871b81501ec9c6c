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
source "$ROOT/bench/clips.sh"
bench_setup "${1:-}"
cmake --build "$BUILD" --target bench_pipeline -j8 >/dev/null
BENCH="$BUILD/bin/bench_pipeline"
CLIPS="${CLIPS:-vp8_360p vp8_720p vp8a_720p vp9_720p vp9_1080p vp9_2160p}"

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
    line=$(bench_make_clip "$CLIPDIR" "$clip")
    set -- $line
    name=$1 codec=$2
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
