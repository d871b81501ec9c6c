#!/usr/bin/env bash
# The main job: builds the module and its tools, then inspects and decodes a
# WebM file (the first argument, or a bundled sample): its tracks, its first
# packets, every picture (the first pictures are written as PNG files) and
# the sound of its first audio track; then plays it through the player with
# its sound on the virtual device, recorded into a WAV file.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vp_install_packages "${VP_PACKAGES[@]}"

cd "$VP_ROOT"
vp_build build -DVP_BUILD_TOOLS=ON
file="${1:-$VP_ROOT/tests/fixtures/vp8_vorbis.webm}"
out="${VP_OUT:-$VP_ROOT/build/run}"
mkdir -p "$out"
inspect=build/bin/vpinspect

echo "== tracks"
"$inspect" info "$file"
echo "== first packets (track, timestamp ns, frame sizes, alpha size)"
{ "$inspect" packets "$file" || true; } | head -n 8
echo "== pictures (timestamp ns, width, height, MD5 of the planes)"
rm -f "$out"/frame_*.png
status=0
"$inspect" frames "$file" --png "$out" --every 30 > "$out/frames.txt" || status=$?
head -n 3 "$out/frames.txt"
echo "... $(wc -l < "$out/frames.txt") pictures decoded; PNG files of every 30th in $out"
if grep -q '"type": "audio"' <("$inspect" info "$file"); then
    echo "== sound of the first audio track"
    "$inspect" audio "$file" --out "$out/audio.s16le" || status=$?
    echo "$(stat -c %s "$out/audio.s16le") bytes of 16-bit PCM in $out/audio.s16le"
fi
echo "== playback through the player on the virtual clock (sound on the virtual device, recorded)"
build/bin/vphost "$file" --virtual --device virtual --wav "$out/played.wav" || status=$?
exit $status
