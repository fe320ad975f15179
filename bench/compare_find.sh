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

# ---------------------------------------------------------------- line output
# vynsearch grep against ripgrep and ugrep on Python's standard library tree
# (the directory sysconfig names), with the same lines asserted, and its
# line output over one file of a million hits and of two million.
PYLIB=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')
GREP_QUERY='thread AND socket AND NOT asyncio'
for tool in rg python3; do
  command -v "$tool" >/dev/null || { echo "compare_find: $tool is missing (scripts/deps.sh --bench)" >&2; exit 2; }
done

same_lines() {
  if ! cmp -s "$work/$1.out" "$work/$2.out"; then
    echo "compare_find: $1 and $2 printed different lines:" >&2
    diff "$work/$1.out" "$work/$2.out" | head -20 >&2
    exit 1
  fi
}
# The lines of a sorted output without its notes on binary files, which the
# tools word differently.
text_lines() { grep -av -e ': binary file matches (found ' -e '^Binary file .* matches$' "$work/$1.out" >"$work/$1.text" || true; }
grep_row() {
  local what=$1 vyn_cmd=$2 vyn_ms=$3 vyn_kb=$4 peer_cmd=$5 peer_ms=$6 peer_kb=$7 target=$8 r
  r=$(awk -v a="$vyn_ms" -v b="$peer_ms" 'BEGIN { printf "%.2f", a / b }')
  printf '| %s | `%s` | %s ms | %s MiB | `%s` | %s ms | %s MiB | %s | ≤ %s | %s |\n' "$what" "$vyn_cmd" "$vyn_ms" \
    "$(awk -v k="$vyn_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$peer_cmd" "$peer_ms" \
    "$(awk -v k="$peer_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$r" "$target" \
    "$(awk -v r="$r" -v t="$target" 'BEGIN { print (r <= t) ? "yes" : "**no**" }')"
}

echo
echo "Python standard library tree: $PYLIB ($(find "$PYLIB" -type f | wc -l) files), $(nproc) processors."
echo
echo "| What | vynsearch | Median | Peak | Peer | Median | Peak | Ratio | Target | Holds |"
echo "|---|---|---|---|---|---|---|---|---|---|"
measure vyngrep "$VYN" grep -n -uuu socket "$PYLIB"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB
measure rg rg -n -i -F -uuu socket "$PYLIB"
same_lines vyngrep rg
grep_row "one term, lines" "vynsearch grep -n -uuu socket DIR" "$vyn_ms" "$vyn_kb" \
  "rg -n -i -F -uuu socket DIR" "$MEDIAN_MS" "$PEAK_KB" 1.5

measure vyngrep "$VYN" grep -n "$GREP_QUERY" "$PYLIB"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB
measure ugrep ugrep -r -n -i -F --files --bool "$GREP_QUERY" "$PYLIB"
text_lines vyngrep
text_lines ugrep
cmp -s "$work/vyngrep.text" "$work/ugrep.text" || {
  echo "compare_find: vynsearch grep and ugrep printed different lines:" >&2
  diff "$work/vyngrep.text" "$work/ugrep.text" | head -20 >&2
  exit 1
}
grep_row "boolean query, lines" "vynsearch grep -n '$GREP_QUERY' DIR" "$vyn_ms" "$vyn_kb" \
  "ugrep -r -n -i -F --files --bool" "$MEDIAN_MS" "$PEAK_KB" 0.8

# A million hits, then two million: the time of the line output grows with them.
python3 -c "
for name, lines in (('$work/hits1.txt', 1000000), ('$work/hits2.txt', 2000000)):
    with open(name, 'w') as f:
        for i in range(lines):
            f.write('a needle in line %d\n' % i)
"
measure vynhits1 "$VYN" grep -n needle "$work/hits1.txt"
one_ms=$MEDIAN_MS one_kb=$PEAK_KB
measure rghits1 rg -n needle "$work/hits1.txt"
same_lines vynhits1 rghits1
grep_row "a million hits, lines" "vynsearch grep -n needle FILE" "$one_ms" "$one_kb" \
  "rg -n needle FILE" "$MEDIAN_MS" "$PEAK_KB" 1.5
measure vynhits2 "$VYN" grep -n needle "$work/hits2.txt"
grep_row "two million hits, against one" "vynsearch grep -n needle FILE2" "$MEDIAN_MS" "$PEAK_KB" \
  "vynsearch grep -n needle FILE" "$one_ms" "$one_kb" 2.2
rm -f "$work/hits1.txt" "$work/hits2.txt"
