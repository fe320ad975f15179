#!/usr/bin/env bash
# Side-by-side file search: vynsearch find against ugrep with the same
# boolean query and against grep with one term, on real trees (Python's
# standard library, /usr/include). Asserts that each pair finds the same
# set of files, then prints a Markdown table of median wall times, their
# ratios and peak memory.
#
#   bench/compare_find.sh [VYNSEARCH] [RUNS]
set -euo pipefail

VYN=${1:-build-bench/cli/vynsearch}
RUNS=${2:-11}
QUERY='import AND (thread OR socket) AND NOT typing'
TERM_QUERY='import'
[ -x "$VYN" ] || { echo "compare_find: no vynsearch at $VYN" >&2; exit 2; }
for tool in ugrep grep /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare_find: $tool is missing (scripts/deps.sh --bench)" >&2; exit 2; }
done

# The system's Python standard library (the directory holding os.py) and
# /usr/include, those that exist.
trees=()
for dir in /usr/lib/python3*/; do
  if [ -f "$dir/os.py" ]; then
    trees+=("${dir%/}")
    break
  fi
done
[ -d /usr/include ] && trees+=(/usr/include)
[ ${#trees[@]} -gt 0 ] || { echo "compare_find: neither a Python library nor /usr/include" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command RUNS times (after one warm-up run) with its output in a
# file (ugrep stops early when its output is /dev/null); sets MEDIAN_MS and
# PEAK_KB, and leaves the last output sorted in $work/$1.out.
measure() {
  local name=$1
  shift
  local times=() peak=0
  "$@" >"$work/$name.raw" 2>/dev/null || true
  for ((i = 0; i < RUNS; i++)); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/$name.mem" "$@" >"$work/$name.raw" 2>/dev/null || true
    local end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
    local kb
    kb=$(tail -n 1 "$work/$name.mem")
    ((kb > peak)) && peak=$kb
  done
  MEDIAN_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  PEAK_KB=$peak
  sort "$work/$name.raw" >"$work/$name.out"
}

same_files() {
  if ! cmp -s "$work/$1.out" "$work/$2.out"; then
    echo "compare_find: $1 and $2 found different files:" >&2
    diff "$work/$1.out" "$work/$2.out" | head -20 >&2
    exit 1
  fi
}

echo "| Tree | Files | Command | Hits | Median wall | vs. vynsearch | Peak memory |"
echo "|---|---|---|---|---|---|---|"
for tree in "${trees[@]}"; do
  files=$(find "$tree" -type f | wc -l)
  # vynsearch follows links as the enumeration returns them; the others
  # are told to follow links when the tree has any.
  recurse=-r
  [ -n "$(find "$tree" -type l -print -quit)" ] && recurse=-R
  measure vyn "$VYN" find "$tree" -t "$QUERY"
  vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_hits=$(wc -l <"$work/vyn.out")
  measure ugrep ugrep "$recurse" -l -F -i --files --bool "$QUERY" "$tree"
  same_files vyn ugrep
  ugrep_ms=$MEDIAN_MS ugrep_kb=$PEAK_KB
  measure vynterm "$VYN" find "$tree" -t "$TERM_QUERY"
  term_ms=$MEDIAN_MS term_kb=$PEAK_KB term_hits=$(wc -l <"$work/vynterm.out")
  measure grep grep "$recurse" -l -i -F "$TERM_QUERY" "$tree"
  same_files vynterm grep
  grep_ms=$MEDIAN_MS grep_kb=$PEAK_KB
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  printf '| %s | %s | `vynsearch find -t '\''%s'\''` | %s | %s ms | 1.00 | %s MiB |\n' \
    "$tree" "$files" "$QUERY" "$vyn_hits" "$vyn_ms" "$(ratio "$vyn_kb" 1024)"
  printf '| | | `ugrep %s -l -F -i --files --bool` | %s | %s ms | %s | %s MiB |\n' \
    "$recurse" "$vyn_hits" "$ugrep_ms" "$(ratio "$ugrep_ms" "$vyn_ms")" "$(ratio "$ugrep_kb" 1024)"
  printf '| | | `vynsearch find -t %s` | %s | %s ms | 1.00 | %s MiB |\n' \
    "$TERM_QUERY" "$term_hits" "$term_ms" "$(ratio "$term_kb" 1024)"
  printf '| | | `grep %s -l -i -F %s` | %s | %s ms | %s | %s MiB |\n' \
    "$recurse" "$TERM_QUERY" "$term_hits" "$grep_ms" "$(ratio "$grep_ms" "$term_ms")" "$(ratio "$grep_kb" 1024)"
done
