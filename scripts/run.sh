#!/usr/bin/env bash
# The main job: builds what it runs (vpinspect, vpplay and the script
# modules), then inspects and decodes a WebM file (the first argument, or
# the bundled 5 s sample): its tracks, its first packets, every picture
# (some are written as PNG files) and the sound of its first audio track;
# then plays it with vpplay in real time, its sound on the default device
# (the virtual one when no sound device opens), and writes a contact sheet
# of what reached the texture.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vp_install_packages "${VP_PACKAGES[@]}"

# Paths given by the caller are taken from the caller's folder.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
file="$(absolute "${1:-$VP_ROOT/tests/fixtures/sample.webm}")"
out="$(absolute "${VP_OUT:-$VP_ROOT/build/run}")"

cd "$VP_ROOT"
# Only what this job runs: vpinspect, and vpplay with the script modules.
vp_build build -DVP_BUILD_TOOLS=ON -- vpinspect vpplay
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
echo "== playback with vpplay (real time, sound on the default device)"
build/bin/vpplay "$file" --contact-sheet "$out/contact_sheet.png" || status=$?
[ -s "$out/contact_sheet.png" ] && echo "contact sheet of the pictures shown: $out/contact_sheet.png"
exit $status
