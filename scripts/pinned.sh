#!/usr/bin/env bash
# Runs the unit tests and the script tests RUNS times with the whole suite
# pinned to one core, beside a busy loop on that same core: the schedule a
# loaded one-core machine gives, where a test that leans on timing fails.
#
#   bash scripts/pinned.sh [CORE [RUNS]]      (core 0, 10 runs by default)
#
# VP_BUILD_DIR names the build to test (default build/; it is brought up to
# date first). Each run's output goes to BUILD/pinned/core-CORE-run-N.log;
# the last lines sum the runs up, and the status is 1 when any failed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vp_install_packages "${VP_PACKAGES[@]}"

core="${1:-0}"
runs="${2:-10}"
cd "$VP_ROOT"
build="${VP_BUILD_DIR:-build}"
vp_build "$build" -DVP_BUILD_TESTS=ON -DVP_BUILD_TOOLS=ON
build="$(cd "$build" && pwd)"
logs="$build/pinned"
mkdir -p "$logs"

taskset -c "$core" sh -c 'while :; do :; done' &
busy=$!
trap 'kill "$busy"' EXIT

failed=0
summary=()
for run in $(seq 1 "$runs"); do
    log="$logs/core-$core-run-$run.log"
    result="run $run:"
    if taskset -c "$core" ctest --test-dir "$build" --output-on-failure > "$log" 2>&1; then
        result+=" unit tests passed,"
    else
        failed=1
        result+=" unit tests FAILED ($(grep -E '^[[:space:]]*[0-9]+ - ' "$log" | sed -E 's/^[[:space:]]*[0-9]+ - //; s/ \(.*//' | paste -sd' ')),"
    fi
    if taskset -c "$core" env VP_PYTHON_DIR="$build/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
            tests/python >> "$log" 2>&1; then
        result+=" script tests passed"
    else
        failed=1
        result+=" script tests FAILED ($(grep -E '^FAILED ' "$log" | sed 's/^FAILED //; s/ - .*//' | paste -sd' '))"
    fi
    echo "$result (log: $log)"
    summary+=("$result")
done
echo "== core $core, $runs runs"
printf '%s\n' "${summary[@]}"
exit $failed
