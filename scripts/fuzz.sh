#!/usr/bin/env bash
# Long fuzzing run: scripts/fuzz.sh [seconds per target, default 300] [target...]
# Budget: CI gives each target 2 seconds, a smoke run. A run worth having
# gives each target at least 5 minutes (the default: about 2.5 hours for all
# of them, one at a time); after a change to a reader, give its target 30
# minutes or more ("scripts/fuzz.sh 1800 mod_state"). The file readers run
# thousands of inputs a second, the machine-backed targets (device snapshots,
# the state blob) several hundred, the network sessions fewer: the printed
# input counts tell whether a target got far.
# Each target starts from its seed corpus (fuzz/corpus/<name>) and the inputs
# earlier long runs kept (<build>/fuzz/long/<name>). A crash, leak, UB report
# or timeout leaves its input in <build>/fuzz/findings/; mend the fault, then
# copy the input into fuzz/corpus/<name>/ so that ctest replays it for good.
# Prints per target: executed inputs, seconds, corpus size and the result.
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-300}
shift || true
BUILD_DIR=${PSX_FUZZ_BUILD_DIR:-build-fuzz}
bash scripts/fuzz_build.sh || exit 1
FINDINGS="$BUILD_DIR/fuzz/findings"
mkdir -p "$FINDINGS"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("$name")
  done
fi

status=0
printf '%-16s %12s %8s %8s  %s\n' target inputs seconds corpus result
for name in "${targets[@]}"; do
  kept="$BUILD_DIR/fuzz/long/$name"
  log="$BUILD_DIR/fuzz/long/$name.log"
  mkdir -p "$kept"
  start=$(date +%s)
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$BUILD_DIR/fuzz/fuzz_$name" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$FINDINGS/$name-" "$kept" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  elapsed=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  result=ok
  if [ $rc -ne 0 ]; then
    result="FOUND: $(grep -o "$FINDINGS/$name-[^ ]*" "$log" | tail -1) (log $log)"
    status=1
  fi
  printf '%-16s %12s %8s %8s  %s\n' "$name" "${runs:-?}" "$elapsed" "$(ls "$kept" | wc -l)" "$result"
done
exit $status
