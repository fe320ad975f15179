#!/bin/sh
# Replays every fuzz target's committed corpus, then fuzzes each for a
# bounded time. New inputs go to a scratch folder, never into the repository.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -eu
build=$1
seconds=$2
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  scratch=$build/fuzz-scratch/$name
  mkdir -p "$corpus" "$scratch"
  echo "== $name: replaying $corpus"
  "$target" -runs=0 "$corpus" >"$build/$name.replay.log" 2>&1 || {
    cat "$build/$name.replay.log"; status=1; continue; }
  echo "== $name: fuzzing for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$name-" "$scratch" "$corpus" >"$build/$name.fuzz.log" 2>&1 || {
    tail -n 60 "$build/$name.fuzz.log"; status=1; continue; }
  grep -E 'stat::number_of_executed_units' "$build/$name.fuzz.log" || true
done
exit $status
