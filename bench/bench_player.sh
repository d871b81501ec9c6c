#!/usr/bin/env bash
# The whole player as a game script drives it (vpplay: WebM parser, decoders,
# conversion, texture upload, engine ticks), on clips with sound made by
# bench/clips.sh (640x360 and 1280x720 VP8 + Vorbis, 1920x1080 VP9 + Vorbis,
# 10 s each), side by side in one run with
#   ffmpeg -threads 1 -c:v libvpx[-vp9] -i FILE -f rawvideo -pix_fmt bgra -y /dev/null
#   vpxdec --noblit -t 1 FILE
# and, per clip:
# - vpplay --clock virtual --sink none: pictures/s through the player (the
#   pictures presented over vpplay's own wall time of the playback, from the
#   first tick to DONE), the pictures shown and dropped, the whole
#   process's wall time, CPU and peak RSS; the tools' pictures/s are the
#   file's pictures over their process's wall time;
# - main-thread CPU time per tick measured inside vpplay on the real clock
#   (mean, p99; ticks that wrote a picture into the texture and the others),
#   beside a plain memcpy of one picture;
# - seek -> first new picture: vpplay --clock real --seek 5 (the time from
#   the seek to the first picture after it, on the engine clock);
# and how many 720p30 VP8 + Vorbis players play at once in real time in one
# process (bench/bench_players.py: one 60 Hz tick drives them all, each with
# its own sink), with no BUFFERING after the start and no picture dropped
# (every count in PLAYERS is tried).
#
#   bash bench/bench_player.sh [BUILD_DIR]     (default: build-bench)
#   RUNS=3 CLIPS="vp9v_1080p" PLAYERS="1 2 4" bash bench/bench_player.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/clips.sh"
bench_setup "${1:-}"
CLIPS="${CLIPS:-vp8v_360p vp8v_720p vp9v_1080p}"
PLAYERS="${PLAYERS:-1 2 4 6 8 12 16}"
cmake --build "$BUILD" -j8 >/dev/null
VPPLAY="$BUILD/bin/vpplay"
PY="$(head -1 "$VPPLAY" | cut -c3-)"
HELPER=("$PY" "$ROOT/bench/bench_players.py")
export PYTHONPATH="$BUILD/python:$ROOT/tools"

# timed OUT CMD...: runs CMD, its stdout into OUT; prints "wall user+sys maxrss_kb"
timed() {
    local out=$1 t
    shift
    t=$(mktemp)
    /usr/bin/time -f "%e %U %S %M" -o "$t" "$@" >"$out" 2>/dev/null || { echo "failed: $*" >&2; rm -f "$t"; return 1; }
    awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$t"
    rm -f "$t"
}

# median: the median of the numbers on stdin
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# field FILE KEY: the value of "KEY: value" in a vpplay summary
field() { sed -n "s/^$2: //p" "$1"; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| clip | tool | pictures shown | pictures/s | vpplay ÷ tool | process wall s | CPU s | peak RSS MB |"
echo "|---|---|---|---|---|---|---|---|"
declare -A TICKS SEEKS SIZES
for clip in $CLIPS; do
    set -- $(bench_make_clip "$CLIPDIR" "$clip")
    codec=$2 size=$3
    file="$CLIPDIR/$clip.webm"
    ffcodec=libvpx
    [ "$codec" = vp9 ] && ffcodec=libvpx-vp9
    summary="$CLIPDIR/$clip.summary"
    declare -A rate=() cpu=() rss=() walls=()
    for tool in vpplay ffmpeg vpxdec; do rate[$tool]=""; cpu[$tool]=""; rss[$tool]=""; walls[$tool]=""; done
    shown=""
    for _ in $(seq "$RUNS"); do
        read -r wall c m < <(timed "$summary" "$VPPLAY" "$file" --clock virtual --sink none --quiet)
        pictures=$(field "$summary" "pictures in the file")
        shown+="$(field "$summary" "pictures presented")/$pictures, $(field "$summary" "pictures dropped") dropped; "
        rate[vpplay]+="$(field "$summary" "wall time" | sed 's/.*, \([0-9.]*\) pictures\/s/\1/') "
        cpu[vpplay]+="$c "; rss[vpplay]+="$m "; walls[vpplay]+="$wall "
        read -r wall c m < <(timed /dev/null ffmpeg -nostdin -threads 1 -c:v "$ffcodec" -i "$file" \
            -f rawvideo -pix_fmt bgra -y /dev/null)
        rate[ffmpeg]+="$(awk -v n="$pictures" -v w="$wall" 'BEGIN {printf "%.1f", n / w}') "
        cpu[ffmpeg]+="$c "; rss[ffmpeg]+="$m "; walls[ffmpeg]+="$wall "
        read -r wall c m < <(timed /dev/null vpxdec --noblit -t 1 "$file")
        rate[vpxdec]+="$(awk -v n="$pictures" -v w="$wall" 'BEGIN {printf "%.1f", n / w}') "
        cpu[vpxdec]+="$c "; rss[vpxdec]+="$m "; walls[vpxdec]+="$wall "
    done
    ours=$(echo "${rate[vpplay]}" | median)
    for tool in vpplay ffmpeg vpxdec; do
        r=$(echo "${rate[$tool]}" | median)
        ratio="" count=$pictures
        [ "$tool" != vpplay ] && ratio=$(awk -v a="$ours" -v b="$r" 'BEGIN {printf "%.2f", a / b}')
        [ "$tool" = vpplay ] && count="${shown%; }"
        printf "| %s | %s | %s | %s | %s | %s | %s | %.1f |\n" "$clip" "$tool" "$count" "$r" "$ratio" \
            "$(echo "${walls[$tool]}" | median)" "$(echo "${cpu[$tool]}" | median)" \
            "$(awk -v k="$(echo "${rss[$tool]}" | median)" 'BEGIN {print k / 1024}')"
    done
    SIZES[$clip]=$size
    # On the virtual clock a tick also waits for the workers to settle, so
    # the main thread's own time per tick is measured on the real clock.
    timed "$summary" "$VPPLAY" "$file" --clock real --quiet >/dev/null
    TICKS[$clip]="$(grep -E '^(main-thread time per tick|pictures (presented|dropped))' "$summary")"
    timed "$summary" "$VPPLAY" "$file" --clock real --seek 5 --until 6 --quiet >/dev/null
    SEEKS[$clip]="$(grep '^seek to' "$summary")"
done

echo
echo "Main-thread CPU time per engine tick inside vpplay (real clock, sound on the default device), and a memcpy of one picture:"
echo
for clip in $CLIPS; do
    echo "- $clip: $("${HELPER[@]}" memcpy ${SIZES[$clip]/x/ })"
    echo "${TICKS[$clip]}" | sed 's/^/  - /'
done
echo
echo "Seek to 5 s on the real clock (sound on the default device), from the seek to the first picture after it:"
echo
for clip in $CLIPS; do echo "- $clip: ${SEEKS[$clip]}"; done

echo
echo "720p30 VP8 + Vorbis players at once in one process, real time, 10 s each:"
echo
set -- $(bench_make_clip "$CLIPDIR" vp8v_720p)
most=0
for n in $PLAYERS; do
    out="$CLIPDIR/players.txt"
    if "${HELPER[@]}" players "$CLIPDIR/vp8v_720p.webm" "$n" 10 >"$out" 2>&1; then
        most=$n
    fi
    echo "- $(tail -1 "$out")"
    { grep '^player [0-9]' "$out" | grep -v 'dropped 0, BUFFERING spells 0, error none' || true; } | head -3 | sed 's/^/  - /'
done
echo
echo "most players clean at once: $most"
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
