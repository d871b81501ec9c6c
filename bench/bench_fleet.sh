#!/usr/bin/env bash
# Many 720p30 VP8 + Vorbis players (libvpx good deadline, 3 Mbit/s, 44.1 kHz
# stereo, 10 s) in one process pinned to two cores, against as many
# `ffmpeg -re -threads 1` processes on the same cores, in one run; then the
# players at 1.5x and 2x the largest clean count (bench/bench_fleet.py says
# what each column means).
#
#   bash bench/bench_fleet.sh [BUILD_DIR]          (default: build-bench)
#   PLAYERS="4 8" SINKS=waveout CORES=2,3 bash bench/bench_fleet.sh
#   FLEET_ARGS="--no-ffmpeg --overload ''" bash bench/bench_fleet.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/clips.sh"
bench_setup "${1:-}"
cmake --build "$BUILD" -j "${VP_JOBS:-4}" >/dev/null
PY="$(head -1 "$BUILD/bin/vpplay" | cut -c3-)"
bench_make_clip "$CLIPDIR" vp8g_720p >/dev/null
export PYTHONPATH="$BUILD/python:$ROOT/tools"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores"
eval "extra=(${FLEET_ARGS:-})"
exec "$PY" "$ROOT/bench/bench_fleet.py" --clip "$CLIPDIR/vp8g_720p.webm" --players "${PLAYERS:-4 8 12 16 20 24}" \
    --sinks "${SINKS:-waveout,sonivo}" --cores "${CORES:-0,1}" "${extra[@]}"
