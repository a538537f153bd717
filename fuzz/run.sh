#!/usr/bin/env bash
# Runs every harness of a fuzz build folder (make fuzz) for the given number of seconds.
#   fuzz/run.sh BUILD_FOLDER [SECONDS]
# Each harness reads its seeds from fuzz/corpus/<name>/ and keeps the inputs it finds in
# BUILD_FOLDER/fuzz-work/<name>/corpus/, so later runs start from them. An input that crashes
# it, trips a sanitizer or breaks a check is saved in BUILD_FOLDER/fuzz-work/<name>/ and
# fails the run; its log is printed. Replay one with: BUILD_FOLDER/fuzz/fuzz_<name> <file>.
set -uo pipefail

build=${1:?usage: fuzz/run.sh BUILD_FOLDER [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)

shopt -s nullglob
harnesses=("$build"/fuzz/fuzz_*)
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "fuzz: no harnesses in $build/fuzz (build the target 'fuzzers' first)" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for harness in "${harnesses[@]}"; do
  [ -x "$harness" ] || continue
  name=$(basename "$harness")
  name=${name#fuzz_}
  work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus"
  seeds=()
  [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
  log="$work/last-run.log"
  # -timeout: a single input that runs this long is a finding (a parser gone quadratic).
  "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $name: ok, ${runs:-?} inputs in ${seconds}s, corpus $(ls "$work/corpus" | wc -l) files"
  else
    echo "fuzz: $name: FAILED (exit $status); the log ends:"
    tail -n 60 "$log" | sed 's/^/    /'
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#harnesses[@]} harnesses ran ${seconds}s each without a finding"
