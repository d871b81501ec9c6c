#!/usr/bin/env bash
# The main job: builds the module and its tools, then inspects a WebM file
# (the first argument, or a bundled sample).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vp_install_packages "${VP_PACKAGES[@]}"

cd "$VP_ROOT"
vp_build build -DVP_BUILD_TESTS=OFF
file="${1:-$VP_ROOT/tests/fixtures/vp8_vorbis.webm}"
echo "== vpinspect info $file"
build/bin/vpinspect info "$file"
echo "== vpinspect packets $file (first 10)"
build/bin/vpinspect packets "$file" | head -n 10
