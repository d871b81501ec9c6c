#!/usr/bin/env bash
# Demuxing speed of the module's WebM demuxer against ffmpeg's on the same
# file: a 60 s VP8 + Vorbis 640x360 file made with ffmpeg, demuxed by
# bench_demux (every packet read and released) and by
# `ffmpeg -i FILE -map 0 -c copy -f null -` (every packet read and dropped).
#
#   bash bench/bench_demux.sh [BUILD_DIR]     (default: build-bench)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
WORK="${TMPDIR:-/tmp}/bench_demux"
FILE="$WORK/bench_60s_vp8_vorbis_640x360.webm"
RUNS=5
mkdir -p "$WORK"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVP_BUILD_BENCH=ON -DVP_BUILD_TESTS=OFF \
      -DVP_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD" --target bench_demux -j8 >/dev/null

if [ ! -s "$FILE" ]; then
    echo "making $FILE (60 s VP8 + Vorbis, 640x360)..."
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=640x360:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 60 \
        -c:v libvpx -b:v 1M -deadline realtime -cpu-used 8 -c:a libvorbis -ac 2 "$FILE"
fi
BYTES=$(stat -c %s "$FILE")
PACKETS=$(ffprobe -v error -show_entries packet=size -of csv=p=0 "$FILE" | wc -l)
echo "file: $FILE, $BYTES bytes, $PACKETS packets"

# The module's demuxer: the best of RUNS repetitions.
JSON="$WORK/bench_demux.json"
"$BUILD/bin/bench_demux" "$FILE" --benchmark_repetitions=$RUNS --benchmark_report_aggregates_only=false \
    --benchmark_format=json --benchmark_out="$JSON" --benchmark_out_format=json >/dev/null

# ffmpeg: the main loop's real time as -benchmark reports it, best of RUNS.
FFMPEG_BEST=""
for _ in $(seq $RUNS); do
    t=$(ffmpeg -hide_banner -nostdin -benchmark -i "$FILE" -map 0 -c copy -f null - 2>&1 |
        sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    if [ -z "$FFMPEG_BEST" ] || awk "BEGIN{exit !($t < $FFMPEG_BEST)}"; then FFMPEG_BEST=$t; fi
done

python3 - "$JSON" "$BYTES" "$PACKETS" "$FFMPEG_BEST" <<'PY'
import json, sys
path, size, packets, ffmpeg_seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
runs = [b for b in json.load(open(path))["benchmarks"] if b.get("run_type") == "iteration"]
ffmpeg_pps = packets / ffmpeg_seconds
ffmpeg_mbs = size / ffmpeg_seconds / 1e6
print("%-22s %12s %10s %8s" % ("demuxer", "packets/s", "MB/s", "ms/file"))
print("%-22s %12.0f %10.1f %8.2f" % ("ffmpeg -c copy", ffmpeg_pps, ffmpeg_mbs, ffmpeg_seconds * 1e3))
for name in ("DemuxFromMemory", "DemuxFromFile"):
    mine = [b for b in runs if b["run_name"] == name]
    if not mine:
        continue
    best = min(mine, key=lambda b: b["real_time"])
    seconds = best["real_time"] / 1e3  # reported in ms
    pps = best["packets"] / seconds
    print("%-22s %12.0f %10.1f %8.2f   ratio to ffmpeg: %.1fx" % (
        "WebmDemuxer " + name[len("DemuxFrom"):].lower(), pps, size / seconds / 1e6, seconds * 1e3, pps / ffmpeg_pps))
PY
