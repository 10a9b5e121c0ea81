#!/usr/bin/env bash
# `make test`: installs what the tests need, builds the program and the tests in BUILD, then
# runs every test in one ctest run (the checked builds run inside it, see checked_tests.sh and
# CMakeLists.txt: ctest gets two slots a processor, as most tests wait on the network).
# At the end it prints how long each phase took, so that the next slow one is seen at once.
# Usage: test.sh BUILD JOBS
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build} jobs=${2:-2}
mkdir -p "$build"
export ZOZUV_PHASES=$PWD/$build/phases.txt
: >"$ZOZUV_PHASES"
source scripts/phase.sh

phase install bash scripts/deps.sh test &&
  phase configure cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOZUV_TESTS=ON >/dev/null &&
  phase "plain build" cmake --build "$build" -j "$jobs" &&
  phase "ctest, all of it" ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))"
rc=$?
phase_report
exit $rc
