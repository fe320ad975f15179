#!/bin/sh
# Replays every fuzz target's committed corpus, then fuzzes each for a
# bounded time. New inputs go to a scratch folder, never into the repository.
# A crash, a sanitizer report, a leak, an input that runs longer than
# TIMEOUT seconds (a hang) or a broken invariant fails the run; the input
# is saved as BUILD_DIR/fuzz_NAME-crash-... (or -leak-, -timeout-, -oom-).
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -eu
build=$1
seconds=$2
timeout=${FUZZ_TIMEOUT:-10}
# UBSan reports must end the run, not scroll past.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
status=0
found=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=$((found + 1))
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  scratch=$build/fuzz-scratch/$name
  mkdir -p "$corpus" "$scratch"
  echo "== $name: replaying $corpus ($(ls "$corpus" | wc -l) inputs)"
  "$target" -runs=0 -timeout="$timeout" -rss_limit_mb=2048 -artifact_prefix="$build/$name-" \
    "$corpus" >"$build/$name.replay.log" 2>&1 || {
    tail -n 60 "$build/$name.replay.log"; echo "== $name: replay FAILED"; status=1; continue; }
  echo "== $name: fuzzing for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$name-" "$scratch" "$corpus" >"$build/$name.fuzz.log" 2>&1 || {
    tail -n 60 "$build/$name.fuzz.log"; echo "== $name: fuzzing FAILED"; status=1; continue; }
  grep -E 'stat::number_of_executed_units' "$build/$name.fuzz.log" || true
done
if [ "$found" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
exit $status
