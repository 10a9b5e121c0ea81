# Phase timing for `make test`: each phase appends "seconds<TAB>name" to $ZOZUV_PHASES, and
# phase_report prints them as a table. Sourced by test.sh, checked_tests.sh and fuzz.sh; a
# script run on its own (no ZOZUV_PHASES) records nothing.

# phase_record NAME START: the time since START (seconds since the epoch) goes down as NAME.
phase_record() {
  [ -n "${ZOZUV_PHASES:-}" ] || return 0
  printf '%s\t%s\n' "$(($(date +%s) - $2))" "$1" >>"$ZOZUV_PHASES"
}

# phase NAME COMMAND...: runs COMMAND and records how long it took; returns its status.
phase() {
  local name=$1 start
  shift
  start=$(date +%s)
  "$@"
  local rc=$?
  phase_record "$name" "$start"
  return $rc
}

phase_report() {
  [ -s "${ZOZUV_PHASES:-}" ] || return 0
  echo
  echo "Time per phase (the checked builds and fuzzing run inside the tests):"
  awk -F'\t' '{ printf "  %-28s %5d s  (%d:%02d)\n", $2, $1, $1 / 60, $1 % 60 }' "$ZOZUV_PHASES"
}
