#!/usr/bin/env bash
# Builds the project with a sanitizer in BUILD_DIR, or runs its tests there:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer (clang, with the fuzz targets):
#            the unit, HTTP and process tests (not the page tests)
#   thread   ThreadSanitizer: the monitor, probe-loop, web, job and network-tool tests
# Only the programs of the tests that run are built. The build runs at a lower priority: the
# plain build's tests run beside it, and mostly wait on the network, so they lose no time to
# it while it uses what they leave of the processors.
# Usage: checked_tests.sh BUILD_DIR address|thread [build|test|both]
set -euo pipefail
build=$1 kind=$2 step=${3:-both}
src=$(cd "$(dirname "$0")/.." && pwd)
source "$src/scripts/phase.sh"

case "$kind" in
  address)
    name="ASan/UBSan"
    cxx=$(command -v clang++-19 || true)
    [ -n "$cxx" ] || { echo "clang++-19 is missing (make deps installs it)" >&2; exit 1; }
    config=(-DZOZUV_SANITIZE=address -DZOZUV_FUZZ=ON)
    targets=(test_programs fuzzers)
    # The package checks and the minute-long alert rounds add time, not memory errors: they
    # run in the plain build only.
    select=(-LE 'page|checked' -E '^(PackageTest|Install|AlertOutage|AlertQuality)\.')
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  thread)
    name="TSan"
    cxx=$(command -v g++)
    config=(-DZOZUV_SANITIZE=thread)
    targets=(monitor_tests web_tests jobs_tests tools_tests)
    # This test's reports come from inside the uninstrumented HTTP library's own connection
    # handling (every frame of both accesses), not from our code; it runs in the other builds.
    select=(-L 'monitor|web|jobs|tools' -E '^DispatchTest\.EachConnectionIsServedOnItsOwnTask$')
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    ;;
  *) echo "usage: $0 BUILD_DIR address|thread" >&2; exit 2 ;;
esac

if [ "$step" != test ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CXX=$cxx cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOZUV_TESTS=ON "${config[@]}" >/dev/null
  fi
  phase "$name build" nice -n 10 cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"
fi
[ "$step" != build ] || exit 0
# TSan needs a fixed address layout; setarch -R turns randomisation off for the run.
cd "$build"
phase "$name tests" setarch "$(uname -m)" -R ctest --output-on-failure -j "${JOBS:-2}" "${select[@]}"
