#!/usr/bin/env bash
# Runs the whole test suite: the unit tests, the concurrency tests again
# under ThreadSanitizer, and every unit test under AddressSanitizer and
# UndefinedBehaviorSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vp_install_packages "${VP_PACKAGES[@]}"

cd "$VP_ROOT"
echo "== build (RelWithDebInfo)"
vp_build build -DVP_BUILD_TESTS=ON -DVP_BUILD_TOOLS=ON
echo "== unit tests"
ctest --test-dir build --output-on-failure -j "$VP_JOBS"

if [ "${VP_SKIP_SANITIZERS:-0}" != "1" ]; then
    echo "== ThreadSanitizer build: concurrency tests"
    vp_build build-tsan -DVP_SANITIZE=thread -DVP_BUILD_TESTS=ON -DVP_BUILD_TOOLS=OFF
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build-tsan --output-on-failure -j "$VP_JOBS" -R 'Threads\.'
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: all unit tests"
    vp_build build-asan -DVP_SANITIZE=address -DVP_BUILD_TESTS=ON -DVP_BUILD_TOOLS=OFF
    ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
        LSAN_OPTIONS="suppressions=$VP_ROOT/scripts/lsan_suppressions.txt" \
        ctest --test-dir build-asan --output-on-failure -j "$VP_JOBS"
fi
