#!/usr/bin/env bash
# The fuzz targets of fuzz/, built in BUILD_DIR (the address-sanitizer build, see
# checked_tests.sh) and run over their seed corpora in fuzz/corpus/<name>/.
#   replay BUILD_DIR [SECONDS]  every seed, then SECONDS (default 10) of fuzzing per target; a
#                               crash fails the run and leaves its input in BUILD_DIR/fuzz-crashes
#   run BUILD_DIR [SECONDS]     SECONDS (default 300) per target, growing a corpus in
#                               BUILD_DIR/fuzz-corpus/<name> (copy good finds into fuzz/corpus)
set -euo pipefail
mode=${1:-} build=${2:-}
src=$(cd "$(dirname "$0")/.." && pwd)
source "$src/scripts/phase.sh"
case "$mode" in
  replay) seconds=${3:-10} ;;
  run) seconds=${3:-300} ;;
  *) echo "usage: $0 replay|run BUILD_DIR [SECONDS]" >&2; exit 2 ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cxx=$(command -v clang++-19 || true)
  [ -n "$cxx" ] || { echo "clang++-19 is missing (make deps installs it)" >&2; exit 1; }
  CXX=$cxx cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOZUV_TESTS=ON -DZOZUV_SANITIZE=address -DZOZUV_FUZZ=ON >/dev/null
fi
phase "fuzz targets build" cmake --build "$build" -j "${JOBS:-2}" --target fuzzers
fuzz_start=$(date +%s)

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/fuzz-crashes"
failed=()
for seeds in "$src"/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  bin="$build/${name}_fuzz"
  [ -x "$bin" ] || { echo "no fuzz target for corpus $name" >&2; failed+=("$name"); continue; }
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  echo "== $name: $(find "$seeds" -type f | wc -l) seeds, ${seconds}s"
  # Seeds first, one by one, so a crash names the file that caused it.
  if ! "$bin" -runs=0 "$seeds" >"$build/fuzz-$name.log" 2>&1 ||
     ! "$bin" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
          -artifact_prefix="$build/fuzz-crashes/$name-" "$work" "$seeds" >>"$build/fuzz-$name.log" 2>&1; then
    tail -n 40 "$build/fuzz-$name.log" >&2
    failed+=("$name")
  fi
done
phase_record "fuzz targets $mode" "$fuzz_start"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $build/fuzz-crashes)" >&2
  exit 1
fi
echo "fuzz targets clean"
