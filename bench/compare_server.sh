#!/usr/bin/env bash
# The index on a PostgreSQL server beside the SQLite file, on a copy of
# Python's standard library (and, with X16 set, on a tree of sixteen
# copies): a full update from nothing into each, and find --index of a rare
# term and of a common template through each (the server over its Unix
# socket), asserting that both find what find -t finds. Then a load test
# over the loopback address: 16 searchers and 2 updaters at once for
# SECONDS seconds (each loop bounded in count as well), the searchers
# taking turns over three trees and both templates, every answer checked
# against find -t, the updaters replacing 20 files of a tree of their own
# by copies and updating it again; it gives searches per second, p50 and p99 latency,
# errors and wrong answers. The server is a private one (scripts/
# test-server.sh), durable as a real one is; prints Markdown tables.
#
#   bench/compare_server.sh [VYNSEARCH] [RUNS] [SECONDS]
set -euo pipefail

VYN=$(realpath -m "${1:-build-bench/cli/vynsearch}")
RUNS=${2:-5}
LOAD_SECONDS=${3:-60}
QUERY='import AND (thread OR socket) AND NOT typing'
RARE='zqxjkv'
SEARCHERS=16
UPDATERS=2
# The most loops one worker of the load test makes, whatever the time.
MOST_LOOPS=100000
# The loopback port of the load test's server.
PORT=${VYN_BENCH_PORT:-55433}
NAME=compare_server
. "$(dirname "$0")/common.sh"
require psql python3
stdlib=$(stdlib_tree)
export XDG_CACHE_HOME=$work/cache
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
cp -a "$stdlib" "$work/stdlib"
for copy in u1 u2 s2; do cp -a "$stdlib" "$work/$copy"; done
if [ -n "${X16:-}" ]; then
  mkdir -p "$work/x16"
  for copy in $(seq 1 16); do cp -a "$stdlib" "$work/x16/$copy"; done
fi
# An update trusts a stamp only of a file that has not changed for a while.
sleep 3

VYN_SERVER_PORT=$PORT VYN_SERVER_FSYNC=on sh "$scripts/test-server.sh" start "$work/server"
trap 'sh "$scripts/test-server.sh" stop "$work/server"; rm -rf "$work"' EXIT
[ -f "$work/server.conn" ] || { echo "$NAME: no server: $(cat "$work/server.skip")" >&2; exit 2; }
socket=$(sed 's/^host=\([^ ]*\).*/\1/' "$work/server.conn")
"$VYN" index init --db "host=$socket port=$PORT dbname=bench" | psql -X -q -v ON_ERROR_STOP=1 -d "$(cat "$work/server.conn")" >/dev/null
UPDATER="host=$socket port=$PORT dbname=bench user=vynsearch_updater"
SEARCHER="host=$socket port=$PORT dbname=bench user=vynsearch_searcher"
ADMIN="host=$socket port=$PORT dbname=bench user=postgres"
LOOPBACK_UPDATER="host=127.0.0.1 port=$PORT dbname=bench user=vynsearch_updater"
LOOPBACK_SEARCHER="host=127.0.0.1 port=$PORT dbname=bench user=vynsearch_searcher"

ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The wall time of a command in ms, its output in $work/out.
# Exit status 1 (nothing found) is no failure.
timed() {
  local start=$EPOCHREALTIME status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -le 1 ] || { echo "$NAME: failed: $* ($(cat "$work/err"))" >&2; exit 1; }
  ms "$start" "$EPOCHREALTIME"
}

echo "Cores: $(nproc) (load average $(cut -d' ' -f1-3 /proc/loadavg), others building beside); runs: $RUNS; vynsearch: $VYN"
echo
echo "| Tree | Files | Measure | SQLite file | PostgreSQL (Unix socket) | Ratio |"
echo "|---|---|---|---|---|---|"
trees=("$work/stdlib")
[ -n "${X16:-}" ] && trees+=("$work/x16")
for tree in "${trees[@]}"; do
  files=$(find "$tree" -type f | wc -l)
  file_db=$work/index.db
  F=() P=()
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$file_db" "$file_db"-*
    F+=("$(timed "$VYN" index update -q --db "$file_db" "$tree")")
    # From nothing, as the file is new: no tree, and the removed rows'
    # room given back.
    "$VYN" index drop -q --db "$UPDATER" >/dev/null || true
    psql -X -q -d "$ADMIN" -c 'VACUUM vynsearch.files, vynsearch.dirs' >/dev/null
    P+=("$(timed "$VYN" index update -q --db "$UPDATER" "$tree")")
  done
  f=$(median "${F[@]}") p=$(median "${P[@]}")
  printf '| %s | %s | index update from nothing, ms | %s | %s | %s |\n' "${tree##*/}" "$files" "$f" "$p" "$(ratio "$p" "$f")"
  for text in "$RARE" "$QUERY"; do
    expected=$({ "$VYN" find "$tree" -t "$text" || true; } | sort)
    F=() P=()
    for ((i = 0; i < RUNS; i++)); do
      F+=("$(timed "$VYN" find --index --db "$file_db" "$tree" -t "$text")")
      [ "$(sort "$work/out")" = "$expected" ] || { echo "$NAME: the file's answer differs for $text" >&2; exit 1; }
      P+=("$(timed "$VYN" find --index --db "$SEARCHER" "$tree" -t "$text")")
      [ "$(sort "$work/out")" = "$expected" ] || { echo "$NAME: the server's answer differs for $text" >&2; exit 1; }
    done
    f=$(median "${F[@]}") p=$(median "${P[@]}")
    printf '| %s | %s | find --index -t %s, ms (%s hits) | %s | %s | %s |\n' "${tree##*/}" "$files" "'$text'" \
      "$(printf '%s' "$expected" | grep -c . || true)" "$f" "$p" "$(ratio "$p" "$f")"
  done
done

# ---------------------------------------------------------------- the load test

"$VYN" index drop -q --db "$UPDATER" >/dev/null || true
for tree in stdlib s2 u1 u2; do "$VYN" index update -q --db "$UPDATER" "$work/$tree"; done
# The answers, as find -t gives them.
for tree in stdlib s2 u1; do
  { "$VYN" find "$work/$tree" -t "$RARE" || true; } | sort >"$work/expected.$tree.rare"
  { "$VYN" find "$work/$tree" -t "$QUERY" || true; } | sort >"$work/expected.$tree.query"
done
deadline=$(awk -v now="$EPOCHREALTIME" -v s="$LOAD_SECONDS" 'BEGIN { printf "%.3f", now + s }')
searcher() {
  local id=$1 loops=0 tree kind text start
  local -a trees=(stdlib s2 u1)
  while ((loops < MOST_LOOPS)) && awk -v now="$EPOCHREALTIME" -v d="$deadline" 'BEGIN { exit !(now < d) }'; do
    tree=${trees[$(((id + loops) % 3))]}
    if (((id + loops) % 2)); then kind=rare text=$RARE; else kind=query text=$QUERY; fi
    start=$EPOCHREALTIME
    status=ok
    "$VYN" find --index --db "$LOOPBACK_SEARCHER" "$work/$tree" -t "$text" >"$work/load.$id.out" 2>>"$work/load.$id.err" ||
      { [ $? -eq 1 ] || status=error; }
    if [ "$status" = ok ] && ! sort "$work/load.$id.out" | cmp -s - "$work/expected.$tree.$kind"; then status=wrong; fi
    echo "$(ms "$start" "$EPOCHREALTIME") $status" >>"$work/latency.$id"
    loops=$((loops + 1))
  done
}
updater() {
  local id=$1 loops=0 tree=$work/u$1
  while ((loops < MOST_LOOPS)) && awk -v now="$EPOCHREALTIME" -v d="$deadline" 'BEGIN { exit !(now < d) }'; do
    # The same bytes in new files put in place at once (a file rewritten
    # where it is would be a change a search may catch it in): each update
    # reads them again, and no answer changes.
    local file
    while read -r file; do
      cp "$file" "$work/swap.$id" && mv -f "$work/swap.$id" "$file"
    done < <({ find "$tree" -type f -name '*.py' || true; } | head -n 20)
    if "$VYN" index update -q --db "$LOOPBACK_UPDATER" "$tree" >/dev/null 2>>"$work/updater.$id.err"; then
      echo ok >>"$work/updates.$id"
    else
      echo error >>"$work/updates.$id"
    fi
    loops=$((loops + 1))
  done
}
started=$EPOCHREALTIME
pids=()
for ((i = 0; i < SEARCHERS; i++)); do searcher "$i" & pids+=($!); done
for ((i = 1; i <= UPDATERS; i++)); do updater "$i" & pids+=($!); done
wait "${pids[@]}" || true
elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
cat "$work"/latency.* >"$work/latency"
searches=$(wc -l <"$work/latency")
errors=$(grep -c ' error$' "$work/latency" || true)
wrong=$(grep -c ' wrong$' "$work/latency" || true)
updates=$(cat "$work"/updates.* | grep -c '^ok$' || true)
update_errors=$(cat "$work"/updates.* | grep -c '^error$' || true)
percentile() { cut -d' ' -f1 "$work/latency" | sort -n | awk -v p="$1" '{ v[NR] = $1 } END { i = int(NR * p + 0.999); if (i < 1) i = 1; print v[i] }'; }
echo
echo "Load over the loopback address: $SEARCHERS searchers, $UPDATERS updaters, ${elapsed} s"
echo
echo "| Searches | Searches/s | p50 ms | p99 ms | Errors | Wrong answers | Updates | Update errors |"
echo "|---|---|---|---|---|---|---|---|"
printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$searches" \
  "$(awk -v n="$searches" -v s="$elapsed" 'BEGIN { printf "%.1f", n / s }')" "$(percentile 0.5)" "$(percentile 0.99)" \
  "$errors" "$wrong" "$updates" "$update_errors"
if [ "$errors" -ne 0 ] || [ "$wrong" -ne 0 ] || [ "$update_errors" -ne 0 ]; then
  cat "$work"/load.*.err "$work"/updater.*.err 2>/dev/null | sort | uniq -c | head -n 5 >&2
  exit 1
fi
