#!/usr/bin/env bash
# The index against a full search, on a copy of Python's standard library
# tree and on a tree four times as large (four copies of it): a full
# update from nothing beside SQLite's own insertion of the same files into
# an FTS5 trigram table (the sqlite3 shell with readfile()), a refresh with
# nothing changed beside GNU find's walk, our plain walk and ours looking
# at each file's status (and, with strace, the status queries of each), one
# after a file was touched (on the larger tree), the database's size, and
# find --index beside find -t: exact with no watcher, exact with a live
# watcher and nothing pending, and as of the update; warm and (as root)
# with the page cache dropped. Then the watcher itself: its memory, its CPU
# on the idle tree (inotify, and fanotify where it may be used), and how
# long a change takes to show in a search. Last, a sparse file of 5 GiB
# indexed and searched. Asserts that each pair of searches finds the same
# files; prints a Markdown table.
#
#   bench/compare_index.sh [VYNSEARCH] [RUNS] [SQLITE_RUNS]
set -euo pipefail

VYN=${1:-build-bench/cli/vynsearch}
RUNS=${2:-5}
SQLITE_RUNS=${3:-1}
QUERY='import AND (thread OR socket) AND NOT typing'
RARE='zqxjkv'
NAME=compare_index
. "$(dirname "$0")/common.sh"
require sqlite3 python3
stdlib=$(stdlib_tree)
export XDG_CACHE_HOME=$work/cache
# Copies of the tree, ours to change: one, and four side by side.
cp -a "$stdlib" "$work/stdlib"
mkdir -p "$work/x4"
for copy in 1 2 3 4; do cp -a "$stdlib" "$work/x4/$copy"; done
# The copies' files were all written just now: an update trusts a stamp
# only of a file that has not changed for a while.
sleep 3

# Tenths of a millisecond: the rare term's search takes a few.
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs a command once, after SETUP (when set); adds its wall time in ms to
# the array named by $1, and leaves its output in $work/out.$1.
run_once() {
  local into=$1
  shift
  [ -n "${SETUP:-}" ] && eval "$SETUP"
  local start=$EPOCHREALTIME
  "$@" >"$work/out.$into" 2>"$work/err" || true
  local end=$EPOCHREALTIME
  eval "$into+=(\"\$(ms $start $end)\")"
}

# Runs commands (separated by "--") in turns, RUNS times each, so that a
# change in the machine's load falls on all alike; sets MS to their
# medians, in order (A_MS and B_MS: the first two), and leaves the last
# output of command j in $work/out.T$j. SETUP runs before each run.
compare() {
  local runs=$1 cmd="" word i j
  shift
  local -a cmds=()
  for word in "$@"; do
    if [ "$word" = "--" ]; then
      cmds+=("$cmd")
      cmd=""
    else
      cmd+=" $(printf '%q' "$word")"
    fi
  done
  cmds+=("$cmd")
  for j in "${!cmds[@]}"; do eval "T$j=()"; done
  for ((i = 0; i < runs; i++)); do
    for j in "${!cmds[@]}"; do eval "run_once T$j ${cmds[$j]}"; done
  done
  MS=()
  for j in "${!cmds[@]}"; do
    local -n times=T$j
    MS+=("$(median "${times[@]}")")
    unset -n times
  done
  A_MS=${MS[0]} B_MS=${MS[1]:-}
}


# The watcher of tree (more arguments are its options), started in the
# background: WATCHER is its process id once it says it watches.
start_watcher() {
  local tree=$1 db=$2
  shift 2
  "$VYN" index watch --db "$db" "$@" "$tree" >"$work/watch.out" 2>&1 &
  WATCHER=$!
  until grep -q '^watching' "$work/watch.out"; do
    kill -0 "$WATCHER" 2>/dev/null || { echo "$NAME: the watcher ended: $(cat "$work/watch.out")" >&2; exit 1; }
    sleep 0.05
  done
}
stop_watcher() {
  kill -TERM "$WATCHER"
  wait "$WATCHER" || true
}
# The CPU time of process $1 so far, in milliseconds (user and system).
cpu_ms() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($14 + $15) * 1000 / hz }' "/proc/$1/stat"
}
# Its peak resident memory, in MiB; and what it holds now.
peak_mib() { awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
resident_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# The status queries (statx, newfstatat, fstat) a command makes.
status_queries() {
  strace -f -c -e trace=statx,newfstatat,fstat -o "$work/strace" "$@" >/dev/null 2>&1 || true
  awk '$NF ~ /^(statx|newfstatat|fstat)$/ { n += $4 } END { print n + 0 }' "$work/strace"
}
# Milliseconds from the write of a new file with a word of its own in
# tree until find --index finds it, while the watcher runs.
reflected_ms() {
  local tree=$1 db=$2 word=$3 start end
  start=$EPOCHREALTIME
  echo "$word" >"$tree/reflected-$word.txt"
  until [ -n "$("$VYN" find --index --db "$db" "$tree" -t "$word" 2>/dev/null)" ]; do :; done
  end=$EPOCHREALTIME
  ms "$start" "$end"
}

echo "Cores: $(nproc) (load average $(cut -d' ' -f1-3 /proc/loadavg)); runs: $RUNS (SQLite: $SQLITE_RUNS); vynsearch: $VYN"
echo
echo "| Tree | Files | Bytes | Measure | vynsearch | Reference | Ratio |"
echo "|---|---|---|---|---|---|---|"
for tree in "$work/stdlib" "$work/x4"; do
  files=$(find "$tree" -type f | wc -l)
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  db=$work/index.db
  row() { printf '| %s | %s | %s MiB | %s | %s | %s | %s |\n' "$tree" "$files" "$(mib "$bytes")" "$@"; }

  # A full update from nothing, beside SQLite inserting the same files
  # (slow, so run fewer times).
  U=() S=()
  for ((i = 0; i < SQLITE_RUNS; i++)); do
    SETUP="rm -f '$db' '$db'-*" run_once U "$VYN" index update -q "$tree" --db "$db"
    SETUP="rm -f '$work/sqlite.db'" run_once S sqlite3 "$work/sqlite.db" \
      "CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram', detail=none, content='');
       INSERT INTO t(body) SELECT readfile(name) FROM fsdir('$tree') WHERE (mode & 61440) = 32768;"
  done
  SETUP=
  update_ms=$(median "${U[@]}") sqlite_ms=$(median "${S[@]}")
  row "full update from nothing (ref.: sqlite3 shell, readfile() into FTS5 trigram)" \
    "$update_ms ms" "$sqlite_ms ms" "$(ratio "$update_ms" "$sqlite_ms")"
  "$VYN" index update -q "$tree" --db "$db"
  db_bytes=$(stat -c %s "$db")
  [ -f "$db-wal" ] && db_bytes=$((db_bytes + $(stat -c %s "$db-wal")))
  row "database size (ref.: the files' bytes)" "$(mib "$db_bytes") MiB" "$(mib "$bytes") MiB" \
    "$(ratio "$db_bytes" "$bytes")"

  # A refresh with nothing changed, beside GNU find's walk, our own walk
  # that lists names, and ours looking at every file's status (as a
  # refresh must), all in turns.
  compare "$RUNS" "$VYN" index update -q "$tree" --db "$db" -- find "$tree" -- "$VYN" find "$tree" -- \
    "$VYN" find "$tree" --min-size 1
  refresh_ms=${MS[0]}
  row "refresh, nothing changed (ref.: GNU \`find DIR\`)" "$refresh_ms ms" "${MS[1]} ms" "$(ratio "$refresh_ms" "${MS[1]}")"
  row "refresh, nothing changed (ref.: \`vynsearch find DIR\`)" "$refresh_ms ms" "${MS[2]} ms" \
    "$(ratio "$refresh_ms" "${MS[2]}")"
  row "refresh, nothing changed (ref.: \`vynsearch find DIR --min-size 1\`)" "$refresh_ms ms" "${MS[3]} ms" \
    "$(ratio "$refresh_ms" "${MS[3]}")"
  if command -v strace >/dev/null; then
    refresh_q=$(status_queries "$VYN" index update -q "$tree" --db "$db")
    walk_q=$(status_queries "$VYN" find "$tree" --min-size 1)
    row "status queries of a refresh, nothing changed (ref.: \`vynsearch find DIR --min-size 1\`)" "$refresh_q" \
      "$walk_q" "$(ratio "$refresh_q" "$walk_q")"
  fi

  # A refresh after one file was touched: the listings differ from what
  # was stored, and the refresh walks the tree (the copies are ours to
  # touch, the system's tree is not).
  if [ "$tree" = "$work/x4" ]; then
    SETUP="touch '$tree/1/json/decoder.py'" compare "$RUNS" "$VYN" index update -q "$tree" --db "$db" -- \
      "$VYN" find "$tree" --min-size 1
    SETUP=
    row "refresh, one file touched (ref.: \`vynsearch find DIR --min-size 1\`)" "$A_MS ms" "$B_MS ms" \
      "$(ratio "$A_MS" "$B_MS")"
  fi

  # Searches, warm: the same files either way. Exact with no watcher, as
  # of the update, then exact with a live watcher and nothing pending.
  searches() {
    local how=$1 mode=$2 template
    for template in "$QUERY" "$RARE"; do
      compare "$RUNS" "$VYN" find "$mode" --db "$db" "$tree" -t "$template" -- "$VYN" find "$tree" -t "$template"
      sort "$work/out.T0" >"$work/indexed"
      sort "$work/out.T1" >"$work/plain"
      if ! cmp -s "$work/plain" "$work/indexed"; then
        echo "compare_index: find $mode and find -t found different files for $template:" >&2
        diff "$work/plain" "$work/indexed" | head -20 >&2
        exit 1
      fi
      row "\`find $mode -t '$template'\`, $how, warm, $(wc -l <"$work/plain") hits (ref.: \`find -t\`)" \
        "$A_MS ms" "$B_MS ms" "$(ratio "$A_MS" "$B_MS")"
    done
  }
  searches "no watcher" --index
  searches "as of the update" --index=as-of-update
  start_watcher "$tree" "$db" --inotify
  searches "a live watcher, nothing pending" --index
  watcher_peak=$(peak_mib "$WATCHER")
  row "the watcher's peak memory, inotify (ref.: the database's size)" "$watcher_peak MiB" "$(mib "$db_bytes") MiB" \
    "$(ratio "$watcher_peak" "$(mib "$db_bytes")")"
  before=$(cpu_ms "$WATCHER")
  sleep 10
  row "the watcher's CPU in 10 s of an idle tree, inotify" "$(($(cpu_ms "$WATCHER") - before)) ms" "" ""
  row "the watcher's resident memory on the idle tree, inotify" "$(resident_mib "$WATCHER") MiB" "" ""
  R=()
  for ((i = 0; i < RUNS; i++)); do R+=("$(reflected_ms "$tree" "$db" "zqwatch${i}x")"); done
  row "from the write of a new file to \`find --index\` finding it, watcher running" "$(median "${R[@]}") ms" "" ""
  stop_watcher
  if [ "$(id -u)" -eq 0 ]; then
    start_watcher "$tree" "$db"
    if grep -q 'by fanotify' "$work/watch.out"; then
      before=$(cpu_ms "$WATCHER")
      sleep 10
      row "the watcher's CPU in 10 s of an idle tree, fanotify (the whole file system's events passed over)" \
        "$(($(cpu_ms "$WATCHER") - before)) ms" "" ""
      row "the watcher's peak memory, fanotify" "$(peak_mib "$WATCHER") MiB" "" ""
    fi
    stop_watcher
  fi

  # The rare term with the page cache dropped before every run.
  if [ "$can_drop" = yes ]; then
    SETUP=drop_caches compare "$RUNS" "$VYN" find --index --db "$db" "$tree" -t "$RARE" -- "$VYN" find "$tree" -t "$RARE"
    SETUP=
    row "\`find --index -t $RARE\`, caches dropped (ref.: \`find -t\`)" "$A_MS ms" "$B_MS ms" \
      "$(ratio "$A_MS" "$B_MS")"
  else
    row "\`find --index -t $RARE\`, caches dropped" "not measured (needs root)" "" ""
  fi
  rm -f "$db" "$db"-* "$work/sqlite.db"
done

# A sparse file of 5 GiB with one word in it: its holes are not read.
mkdir -p "$work/sparse"
truncate -s 5G "$work/sparse/big"
printf 'needle' | dd of="$work/sparse/big" bs=1 seek=3000000000 conv=notrunc status=none
compare 1 "$VYN" index update -q "$work/sparse" --db "$work/sparse.db" -- "$VYN" find "$work/sparse" -t needle
printf '| %s | 1 | 5 GiB, sparse | %s | %s | %s | %s |\n' "$work/sparse" \
  "index update (ref.: \`find -t needle\`)" "$A_MS ms" "$B_MS ms" "$(ratio "$A_MS" "$B_MS")"
