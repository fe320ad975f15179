#!/usr/bin/env bash
# Side-by-side file search: vynsearch against GNU find, ripgrep and ugrep
# on real trees (Python's standard library tree, /usr/include), each row
# with its target. Asserts that every pair finds the same set of files,
# then prints a Markdown table of median wall times, ratios, peak memory
# and the cores vynsearch kept busy, and whether each target holds.
#
#   bench/compare_find.sh [VYNSEARCH] [RUNS]
#
# The limit rows time bench/limit_read (built beside the command, or named
# by LIMIT_READ): what the machine does when it only reads the same bytes
# or only opens, reads and closes the same files.
#
# The caches-dropped rows need root and a writable /proc/sys/vm/drop_caches;
# elsewhere they are skipped and the table says so.
set -euo pipefail

VYN=${1:-build-bench/cli/vynsearch}
RUNS=${2:-11}
COLD_RUNS=3
QUERY='import AND (thread OR socket) AND NOT typing'
INCLUDE_QUERY='mutex AND (lock OR unlock) AND NOT deprecated'
GREP_QUERY='thread AND socket AND NOT asyncio'
NAME=compare_find
LIMIT=${LIMIT_READ:-$(dirname "$VYN")/../bench/limit_read}
THREADS=$(nproc)
. "$(dirname "$0")/common.sh"
require rg ugrep find grep prlimit /usr/bin/time python3
[ -x "$LIMIT" ] || { echo "$NAME: no limit_read at $LIMIT" >&2; exit 2; }
PYLIB=$(stdlib_tree)


# Runs a command RUNS times (after one warm-up run; with the caches dropped
# before each of COLD_RUNS runs when COLD is set; once when ONCE is set) with its output in a file
# (ugrep stops early when its output is /dev/null). Sets MEDIAN_MS,
# PEAK_KB and CORES (median of CPU time over wall time), and leaves the
# last output sorted in $work/$name.out.
measure() {
  local name=$1
  shift
  local runs=$RUNS times=() cores=() peak=0
  if [ -n "${COLD:-}" ]; then
    runs=$COLD_RUNS
  elif [ -n "${ONCE:-}" ]; then
    runs=1
  else
    "$@" >"$work/$name.raw" 2>/dev/null || true
  fi
  for ((i = 0; i < runs; i++)); do
    [ -n "${COLD:-}" ] && drop_caches
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$work/$name.res" "$@" >"$work/$name.raw" 2>/dev/null || true
    local end=$EPOCHREALTIME
    local wall_ms kb user sys
    wall_ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) * 1000 }')
    read -r kb user sys < <(tail -n 1 "$work/$name.res")
    times+=("$wall_ms")
    cores+=("$(awk -v u="$user" -v s="$sys" -v w="$wall_ms" 'BEGIN { printf "%.1f", (u + s) * 1000 / w }')")
    ((kb > peak)) && peak=$kb
  done
  MEDIAN_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  CORES=$(printf '%s\n' "${cores[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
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

# The same lines in the same order, as the raw outputs of the last runs.
same_order() {
  if ! cmp -s "$work/$1.raw" "$work/$2.raw"; then
    echo "compare_find: $1 and $2 printed different lines or another order:" >&2
    diff "$work/$1.raw" "$work/$2.raw" | head -20 >&2
    exit 1
  fi
}

same_lines() {
  if ! cmp -s "$work/$1.out" "$work/$2.out"; then
    echo "compare_find: $1 and $2 printed different lines:" >&2
    diff "$work/$1.out" "$work/$2.out" | head -20 >&2
    exit 1
  fi
}

# A sorted output without its notes on binary files, which the tools word
# differently, as the output of $1-text.
text_lines() {
  grep -av -e ': binary file matches (found ' -e '^Binary file .* matches$' "$work/$1.out" >"$work/$1-text.out" || true
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
holds() {
  if [ "$2" = "—" ]; then echo "—"; else awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "yes" : "**no**" }'; fi
}

# One table row: what, vynsearch's command and figures, the peer's, the target ratio.
row() {
  local what=$1 vyn_cmd=$2 vyn_ms=$3 vyn_kb=$4 cores=$5 peer_cmd=$6 peer_ms=$7 peer_kb=$8 target=$9
  local r
  r=$(ratio "$vyn_ms" "$peer_ms")
  printf '| %s | `%s` | %s ms | %s | %s MiB | `%s` | %s ms | %s MiB | %s | %s | %s |\n' \
    "$what" "$vyn_cmd" "$vyn_ms" "$cores" "$(mib "$vyn_kb")" "$peer_cmd" "$peer_ms" "$(mib "$peer_kb")" \
    "$r" "$([ "$target" = "—" ] && echo "—" || echo "≤ $target")" "$(holds "$r" "$target")"
}

echo "Machine: $THREADS processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."
echo "Python standard library tree: $PYLIB ($(find "$PYLIB" -type f | wc -l) files, $(find "$PYLIB" -type d | wc -l) directories)."
echo "/usr/include: $(find /usr/include -type f | wc -l) files, $(find /usr/include -type d | wc -l) directories."
echo
echo "| What | vynsearch | Median | Cores | Peak | Peer | Median | Peak | Ratio | Target | Holds |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"

# Start-up.
measure vyn "$VYN" --version
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure rg rg --version
row "start-up" "vynsearch --version" "$vyn_ms" "$vyn_kb" "$vyn_cores" "rg --version" "$MEDIAN_MS" "$PEAK_KB" 2.0

# The walk alone: every entry's path.
measure vyn "$VYN" find "$PYLIB"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure find find "$PYLIB" -mindepth 1
same_files vyn find
measure find find "$PYLIB"
find_ms=$MEDIAN_MS find_kb=$PEAK_KB
measure rgfiles rg --files -uuu "$PYLIB"
row "walk, Python tree" "vynsearch find DIR" "$vyn_ms" "$vyn_kb" "$vyn_cores" "find DIR" "$find_ms" "$find_kb" 1.0
row "walk, Python tree" "vynsearch find DIR" "$vyn_ms" "$vyn_kb" "$vyn_cores" "rg --files -uuu DIR" "$MEDIAN_MS" "$PEAK_KB" "—"

# One term in every file.
measure vyn "$VYN" find "$PYLIB" -t socket
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure rg rg -uuu -l -i -F socket "$PYLIB"
same_files vyn rg
rg_ms=$MEDIAN_MS rg_kb=$PEAK_KB
row "one term, Python tree" "vynsearch find DIR -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "rg -uuu -l -i -F socket DIR" "$rg_ms" "$rg_kb" 1.5
printf '| peak memory, one term | | | | %s MiB | rg | | %s MiB | %s | ≤ 3 | %s |\n' "$(mib "$vyn_kb")" \
  "$(mib "$rg_kb")" "$(ratio "$vyn_kb" "$rg_kb")" "$(holds "$(ratio "$vyn_kb" "$rg_kb")" 3)"
# The limit: threads that only open, read and close the same files, through
# the one descriptor table (as most tools do), on tables of their own, and
# through io_uring's direct descriptors (where limit_read has liburing).
find "$PYLIB" -type f >"$work/files.list"
measure limit "$LIMIT" files "$work/files.list" "$THREADS" plain
row "one term, Python tree, limit" "vynsearch find DIR -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "limit_read files LIST $THREADS plain" "$MEDIAN_MS" "$PEAK_KB" 1.15
for how in private uring; do
  measure limit "$LIMIT" files "$work/files.list" "$THREADS" "$how"
  if grep -q ' 0 failed' "$work/limit.out"; then
    row "one term, Python tree, limit" "vynsearch find DIR -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
      "limit_read files LIST $THREADS $how" "$MEDIAN_MS" "$PEAK_KB" "—"
  fi
done

# The three-term boolean query.
measure vyn "$VYN" find "$PYLIB" -t "$QUERY"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure ugrep ugrep -r -l -F -i --files --bool "$QUERY" "$PYLIB"
same_files vyn ugrep
row "boolean query, Python tree" "vynsearch find DIR -t '$QUERY'" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "ugrep -r -l -F -i --files --bool" "$MEDIAN_MS" "$PEAK_KB" 0.6

# /usr/include holds links to directories: both follow them.
measure vyn "$VYN" find -L /usr/include -t "$INCLUDE_QUERY"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure ugrep ugrep -R -l -F -i --files --bool "$INCLUDE_QUERY" /usr/include
same_files vyn ugrep
row "boolean query, /usr/include" "vynsearch find -L /usr/include -t '$INCLUDE_QUERY'" "$vyn_ms" "$vyn_kb" \
  "$vyn_cores" "ugrep -R -l -F -i --files --bool" "$MEDIAN_MS" "$PEAK_KB" 1.0

# One big file, a term it does not hold.
python3 -c "
import random
random.seed(1)
words = [''.join(random.choice('abcdefghij') for _ in range(random.randint(2, 9))) for _ in range(5000)]
with open('$work/big.txt', 'w') as f:
    while f.tell() < 256 << 20:
        f.write(' '.join(random.choice(words) for _ in range(2000)) + '\n')
"
measure vyn "$VYN" match -c zzzzzz "$work/big.txt"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure rg rg -l -F zzzzzz "$work/big.txt"
row "one 256 MiB file, absent term" "vynsearch match -c zzzzzz FILE" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "rg -l -F zzzzzz FILE" "$MEDIAN_MS" "$PEAK_KB" "—"
measure limit "$LIMIT" memchr "$work/big.txt"
row "one 256 MiB file, absent term, limit" "vynsearch match -c zzzzzz FILE" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "limit_read memchr FILE" "$MEDIAN_MS" "$PEAK_KB" "—"
rm -f "$work/big.txt"

# One small file named as itself: the search of one file against grep's.
small="$PYLIB/socket.py"
echo "$small" >"$work/expected.out"
measure vyn "$VYN" find "$small" -t socket
same_files vyn expected
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure vgrep "$VYN" grep -l socket "$small"
same_files vgrep expected
row "one small file" "vynsearch find FILE -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "vynsearch grep -l socket FILE" "$MEDIAN_MS" "$PEAK_KB" 1.2
measure grep grep -l -i -F socket "$small"
same_files grep expected
row "one small file" "vynsearch find FILE -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "grep -l -i -F socket FILE" "$MEDIAN_MS" "$PEAK_KB" "—"

# A 10 GB sparse file with the term at 8 GB: memory stays bounded, with or
# without an address-space limit of 1 GiB.
mkdir "$work/big"
python3 -c "f = open('$work/big/s.bin', 'wb'); f.seek(8 << 30); f.write(b' needle '); f.truncate(10 << 30)"
echo "$work/big/s.bin" >"$work/expected.out"
ONCE=1 measure vyn "$VYN" find "$work/big" -t needle
same_files vyn expected
printf '| 10 GB sparse file | `vynsearch find DIR -t needle` | %s ms | %s | %s MiB | | | | | ≤ 300 MiB | %s |\n' \
  "$MEDIAN_MS" "$CORES" "$(mib "$PEAK_KB")" "$(awk -v k="$PEAK_KB" 'BEGIN { print (k <= 300 * 1024) ? "yes" : "**no**" }')"
ONCE=1 measure vyn prlimit --as=1073741824 "$VYN" find "$work/big" -t needle
same_files vyn expected
printf '| 10 GB sparse file, address space 1 GiB | `prlimit --as=1073741824 vynsearch find DIR -t needle` | %s ms | %s | %s MiB | | | | | ≤ 300 MiB | %s |\n' \
  "$MEDIAN_MS" "$CORES" "$(mib "$PEAK_KB")" "$(awk -v k="$PEAK_KB" 'BEGIN { print (k <= 300 * 1024) ? "yes" : "**no**" }')"
rm -rf "$work/big"

# Line output: grep's lines against ripgrep's and ugrep's, the same lines
# asserted.
measure vyn "$VYN" grep -n -uuu socket "$PYLIB"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure rg rg -n -i -F -uuu socket "$PYLIB"
same_lines vyn rg
row "one term, lines" "vynsearch grep -n -uuu socket DIR" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "rg -n -i -F -uuu socket DIR" "$MEDIAN_MS" "$PEAK_KB" 1.5
printf '| peak memory, lines | | | | %s MiB | rg | | %s MiB | %s | ≤ 1.5 | %s |\n' "$(mib "$vyn_kb")" \
  "$(mib "$PEAK_KB")" "$(ratio "$vyn_kb" "$PEAK_KB")" "$(holds "$(ratio "$vyn_kb" "$PEAK_KB")" 1.5)"
measure vyn "$VYN" grep -n "$GREP_QUERY" "$PYLIB"
vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
measure ugrep ugrep -r -n -i -F --files --bool "$GREP_QUERY" "$PYLIB"
text_lines vyn
text_lines ugrep
same_lines vyn-text ugrep-text
row "boolean query, lines" "vynsearch grep -n '$GREP_QUERY' DIR" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
  "ugrep -r -n -i -F --files --bool" "$MEDIAN_MS" "$PEAK_KB" 0.8

# Sorted lines: ripgrep's --sort path walks on one thread; ours keeps its
# threads and holds a file back only until the walk has passed the
# directories that sort before it. The same lines in the same order
# asserted, on both trees; the unsorted run beside it.
for tree in "$PYLIB" /usr/include/c++; do
  label=$([ "$tree" = "$PYLIB" ] && echo "Python tree" || echo "/usr/include/c++")
  measure vyn "$VYN" grep -n -uuu socket "$tree"
  plain_ms=$MEDIAN_MS plain_kb=$PEAK_KB
  measure vyn "$VYN" grep -n -uuu --sort path socket "$tree"
  vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
  measure rg rg -n -i -F -uuu --sort path socket "$tree"
  same_order vyn rg
  row "one term, lines by path, $label" "vynsearch grep -n -uuu --sort path socket DIR" "$vyn_ms" "$vyn_kb" \
    "$vyn_cores" "rg -n -i -F -uuu --sort path socket DIR" "$MEDIAN_MS" "$PEAK_KB" 1.0
  row "sorting's cost, $label" "vynsearch grep -n -uuu --sort path socket DIR" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
    "vynsearch grep -n -uuu socket DIR" "$plain_ms" "$plain_kb" "—"
done

# A file of a million hits, then one of two million: the line output's time
# grows with the hits.
python3 -c "
for name, lines in (('$work/hits1.txt', 1000000), ('$work/hits2.txt', 2000000)):
    with open(name, 'w') as f:
        for i in range(lines):
            f.write('a needle in line %d\n' % i)
"
measure vyn "$VYN" grep -n needle "$work/hits1.txt"
one_ms=$MEDIAN_MS one_kb=$PEAK_KB one_cores=$CORES
measure rg rg -n needle "$work/hits1.txt"
same_lines vyn rg
row "a million hits, lines" "vynsearch grep -n needle FILE" "$one_ms" "$one_kb" "$one_cores" \
  "rg -n needle FILE" "$MEDIAN_MS" "$PEAK_KB" 1.5
measure vyn "$VYN" grep -n needle "$work/hits2.txt"
row "two million hits, lines" "vynsearch grep -n needle FILE2" "$MEDIAN_MS" "$PEAK_KB" "$CORES" \
  "vynsearch grep -n needle FILE" "$one_ms" "$one_kb" 2.2
rm -f "$work/hits1.txt" "$work/hits2.txt"

# Caches dropped before every run.
if [ "$can_drop" = yes ]; then
  COLD=1 measure vyn "$VYN" find "$PYLIB" -t socket
  vyn_ms=$MEDIAN_MS vyn_kb=$PEAK_KB vyn_cores=$CORES
  COLD=1 measure rg rg -uuu -l -i -F socket "$PYLIB"
  same_files vyn rg
  row "one term, caches dropped" "vynsearch find DIR -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
    "rg -uuu -l -i -F socket DIR" "$MEDIAN_MS" "$PEAK_KB" 1.1
  COLD=1 measure ugrep ugrep -r -l -F -i socket "$PYLIB"
  row "one term, caches dropped" "vynsearch find DIR -t socket" "$vyn_ms" "$vyn_kb" "$vyn_cores" \
    "ugrep -r -l -F -i socket DIR" "$MEDIAN_MS" "$PEAK_KB" "—"
else
  echo "| one term, caches dropped | skipped: dropping the caches needs root and a writable /proc/sys/vm/drop_caches | | | | | | | | ≤ 1.1 | — |"
fi
