#!/bin/sh
# Runs each fuzz target of fuzz/ (clang++, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a while on a copy of its seed corpus,
# after building them in the sanitized tree build/sanitized
# (scripts/sanitized-tree.sh, shared with the sanitizer suite). Fails when
# any target finds a crash, a sanitizer report or a broken property.
#   scripts/fuzz.sh [seconds per target]     (default 30)
# Targets run side by side, as many as there are cores (QUELMO_JOBS caps
# it; QUELMO_FUZZ_AT_ONCE=all runs every target at once, below the priority
# of other work on the machine: a target's time is wall time, so the run
# then takes its seconds once). The targets, their logs and what
# they find are in build/sanitized/fuzz/: a crash in crashes/<target>/, new
# inputs in corpus/<target>/ (never in the repository).
set -eu
cd "$(dirname "$0")/.."
dir="build/sanitized/fuzz"

# One target (the script calls itself once per target, through xargs):
# libFuzzer's own time limit, a limit per input, and the exit status kept
# beside the target's log.
if [ "${1:-}" = --one ]; then
  t="$2"
  nice=""
  [ "${QUELMO_FUZZ_AT_ONCE:-}" = all ] && nice="nice -n 10"
  $nice "$dir/${t}_fuzzer" -max_total_time="$3" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$t/" "$dir/corpus/$t" \
    >"$dir/logs/$t.log" 2>&1 || echo $? >"$dir/logs/$t.failed"
  exit 0
fi

seconds="${1:-30}"
jobs="${QUELMO_JOBS:-$(nproc)}"
scripts/sanitized-tree.sh fuzzers || {
  echo "== Fuzzing: FAILED (build)"
  exit 1
}

targets=$(cd fuzz && ls *_fuzzer.cc | sed 's/_fuzzer\.cc$//')
mkdir -p "$dir/logs"
for t in $targets; do
  mkdir -p "$dir/corpus/$t" "$dir/crashes/$t"
  cp fuzz/corpus/"$t"/* "$dir/corpus/$t/"
  rm -f "$dir/logs/$t.log" "$dir/logs/$t.failed"
done

at_once="$jobs"
[ "${QUELMO_FUZZ_AT_ONCE:-}" = all ] && at_once=$(echo $targets | wc -w)
echo "== Fuzzing: $(echo $targets | wc -w) targets, $seconds s each, $at_once at a time"
printf '%s\n' $targets |
  xargs -P "$at_once" -I{} "$PWD/scripts/fuzz.sh" --one {} "$seconds"

failed=""
for t in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$t.log")
  if [ -f "$dir/logs/$t.failed" ]; then
    failed="$failed $t"
    echo "-- $t: FAILED (status $(cat "$dir/logs/$t.failed")); its log ends:"
    tail -n 40 "$dir/logs/$t.log"
    ls "$dir/crashes/$t/" | sed "s|^|   kept: $dir/crashes/$t/|"
  else
    echo "-- $t: clean, ${runs:-?} inputs"
  fi
done
if [ -n "$failed" ]; then
  echo "== Fuzzing: FAILED:$failed (reproduce: $dir/<target>_fuzzer <kept file>)"
  exit 1
fi
echo "== Fuzzing: all targets clean"
