# The benchmark clips, shared by the bench scripts: ffmpeg testsrc2 at 30
# pictures/s encoded with libvpx in realtime mode (vp8g_720p in good mode,
# as files made offline are; VP9 with as many tile
# columns as the width allows, as streaming encoders make them), with or
# without an alpha ramp and a Vorbis tone. Made on first use into a cache
# folder of the build, never committed.

# bench_setup [BUILD_DIR]: the Release build the benchmarks use (default
# ROOT/build-bench; configured, not built) with its clip cache CLIPDIR, RUNS
# (default 3), and the packages they need.
bench_setup() {
    BUILD="${1:-$ROOT/build-bench}"
    CLIPDIR="$BUILD/bench_clips"
    RUNS="${RUNS:-3}"
    mkdir -p "$CLIPDIR"
    source "$ROOT/scripts/common.sh"
    vp_install_packages ffmpeg vpx-tools time libbenchmark-dev
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVP_BUILD_BENCH=ON -DVP_BUILD_TESTS=OFF \
          -DVP_BUILD_TOOLS=ON >/dev/null
}

# name codec size seconds bitrate alpha sound [deadline]
BENCH_CLIPS=(
    "vp8_360p   vp8 640x360   10 1M  no  no"
    "vp8_720p   vp8 1280x720  10 3M  no  no"
    "vp8a_720p  vp8 1280x720  10 3M  yes no"
    "vp9_720p   vp9 1280x720  10 2M  no  no"
    "vp9_1080p  vp9 1920x1080 10 4M  no  no"
    "vp9_2160p  vp9 3840x2160 3  16M no  no"
    "vp8v_360p  vp8 640x360   10 1M  no  vorbis"
    "vp8v_720p  vp8 1280x720  10 3M  no  vorbis"
    "vp9v_1080p vp9 1920x1080 10 4M  no  vorbis"
    "vp8g_720p  vp8 1280x720  10 3M  no  vorbis good"
)

# bench_make_clip DIR NAME: makes DIR/NAME.webm unless it is there; prints
# the clip's line ("name codec size seconds bitrate alpha sound").
bench_make_clip() {
    local dir=$1 wanted=$2 line="" c
    for c in "${BENCH_CLIPS[@]}"; do
        set -- $c
        [ "$1" = "$wanted" ] && line="$c"
    done
    [ -n "$line" ] || { echo "unknown clip $wanted" >&2; return 1; }
    set -- $line
    local name=$1 codec=$2 size=$3 seconds=$4 rate=$5 alpha=$6 sound=$7 deadline=${8:-realtime} out="$dir/$1.webm"
    echo "$line"
    [ -s "$out" ] && return
    echo "making $out..." >&2
    local src="testsrc2=size=$size:rate=30:duration=$seconds"
    if [ "$alpha" = yes ]; then
        src="$src,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X+4*N,256)'"
    fi
    local inputs=(-f lavfi -i "$src") outputs=(-map 0:v)
    if [ "$codec" = vp8 ]; then
        if [ "$deadline" = good ]; then
            outputs+=(-c:v libvpx -deadline good -threads 8 -b:v "$rate" -g 120)
        else
            outputs+=(-c:v libvpx -deadline realtime -cpu-used 8 -threads 8 -b:v "$rate" -g 120)
        fi
        [ "$alpha" = yes ] && outputs+=(-auto-alt-ref 0 -pix_fmt yuva420p)
    else
        outputs+=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -threads 8 -row-mt 1 -tile-columns 6
                  -frame-parallel 0 -b:v "$rate" -g 120 -pix_fmt yuv420p)
    fi
    if [ "$sound" = vorbis ]; then
        inputs+=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds")
        outputs+=(-map 1:a -ac 2 -c:a libvorbis -q:a 3)
    fi
    ffmpeg -hide_banner -nostdin -loglevel error -y "${inputs[@]}" "${outputs[@]}" -f webm "$out.tmp"
    mv "$out.tmp" "$out"
}
