# Shared by the project's entry scripts: installs the Debian packages the
# build needs (only those missing) and configures and builds a tree.
set -euo pipefail

VP_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Compile jobs of every build, and tests ctest runs at once (default: one per core).
VP_JOBS="${VP_JOBS:-$(nproc)}"

VP_PACKAGES=(g++ cmake ninja-build pkg-config
             libvpx-dev libwebm-dev libvorbis-dev libogg-dev libopus-dev libsamplerate0-dev libsoundtouch-dev libasound2-dev
             libmd-dev libpng-dev
             libgtest-dev libgmock-dev
             python3-dev python3-pytest python3-numpy python3-pil python3-pygame python3-hypothesis)

vp_install_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing missing packages: ${missing[*]}"
        if [ "$(id -u)" -ne 0 ]; then
            echo "error: packages missing and not running as root: ${missing[*]}" >&2
            exit 1
        fi
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# vp_build DIR [cmake options...] [-- TARGET...]: configures DIR and builds
# the targets named after "--", or everything.
vp_build() {
    local dir="$1"
    shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    for target in "$@"; do targets+=(--target "$target"); done
    cmake -S "$VP_ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$VP_JOBS" "${targets[@]}"
}
