#!/usr/bin/env bash
# grep on pipes beside rg and GNU grep, in one run: throughput and peak
# memory on a pipe where every line matches, how soon a line written to a
# live pipe reaches the terminal, and --scope line over a log beside
# ugrep --bool. Each row's outputs are asserted equal first; prints
# Markdown tables.
#
#   bench/compare_stream.sh [VYNSEARCH [STREAM_LATENCY]]
#
# PIPE_SIZE (default 4G) is the pipe's length, LOG_SIZE (default 2G) the
# log's, ROUNDS (default 100) the lines of each latency row.
set -euo pipefail

NAME=compare_stream
VYN=${1:-build-bench/cli/vynsearch}
LATENCY=${2:-$(dirname "$VYN")/../bench/stream_latency}
PIPE_SIZE=${PIPE_SIZE:-4G}
LOG_SIZE=${LOG_SIZE:-2G}
ROUNDS=${ROUNDS:-100}
source "$(dirname "$0")/common.sh"
require rg grep ugrep python3 /usr/bin/time
[ -x "$LATENCY" ] || { echo "$NAME: no stream_latency at $LATENCY" >&2; exit 2; }

echo "Machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg) at the start."
echo

# ------------------------------------------------------------ throughput

# Runs a search at the end of a pipe of PIPE_SIZE bytes of one log line,
# three times; prints "count seconds peak-KiB" of the search alone, the
# fastest of the runs.
piped() {
  local count best="" run seconds kib
  for run in 1 2 3; do
    count=$({ yes 'log line error' || true; } | head -c "$PIPE_SIZE" | /usr/bin/time -f '%e %M' -o "$work/time" "$@")
    read -r seconds kib < <(tail -n 1 "$work/time")
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
  done
  echo "$count $best $kib"
}

rows=("rg -c error|rg -c error" "vynsearch grep -c error|$VYN grep -c error"
      "vynsearch grep -s -c error|$VYN grep -s -c error" "rg -i -c error|rg -i -c error" "grep -c error|grep -c error")
echo "| yes 'log line error' \| head -c $PIPE_SIZE \| … | seconds (best of 3) | peak memory | × rg |"
echo "|---|---|---|---|"
for row in "${rows[@]}"; do
  label=${row%%|*}
  read -r -a command <<<"${row#*|}"
  read -r count seconds kib < <(piped "${command[@]}")
  if [ "$label" = "rg -c error" ]; then rgCount=$count rgSeconds=$seconds; fi
  [ "$count" = "$rgCount" ] || { echo "$NAME: $label counted $count lines, rg $rgCount" >&2; exit 1; }
  printf '| %s | %s | %d MiB | %s |\n' "$label" "$seconds" $((kib / 1024)) "$(ratio "$seconds" "$rgSeconds")"
done
echo

# ------------------------------------------------------------ latency

echo "| a line written to a live pipe, on the terminal ($ROUNDS lines) | median ms | largest ms |"
echo "|---|---|---|"
latency() {
  local label=$1
  shift
  read -r median largest < <("$LATENCY" "$ROUNDS" "$@")
  printf '| %s | %s | %s |\n' "$label" "$median" "$largest"
}
# Colour is off: a hit's escapes would split the line looked for.
latency 'vynsearch grep WORD' 'round %d WORD' "$VYN" grep --color=never WORD
latency "vynsearch grep --scope line 'WORD AND NOT debug'" 'round %d WORD' \
  "$VYN" grep --color=never --scope line 'WORD AND NOT debug'
latency 'rg WORD' 'round %d WORD' rg --color never WORD
latency 'grep WORD' 'round %d WORD' grep WORD
echo

# ------------------------------------------------------------ line scope

# A log of LOG_SIZE: records naming errors, disks, networks and retries in
# every mix, so that each term is common and the template decides.
python3 - "$work/app.log" "$LOG_SIZE" <<'PY'
import random, sys
path, size = sys.argv[1], sys.argv[2]
units = {'K': 1 << 10, 'M': 1 << 20, 'G': 1 << 30}
total = int(size[:-1]) * units[size[-1]] if size[-1] in units else int(size)
random.seed(7)
words = ['error', 'disk', 'network', 'retry', 'ok', 'started', 'request', 'user', 'timeout', 'served']
lines = []
for i in range(20000):
    picked = random.sample(words, random.randint(2, 5))
    lines.append('2027-01-04T12:%02d:%02d app[%d]: %s\n' % (i % 60, i % 59, i, ' '.join(picked)))
block = ''.join(lines).encode()
with open(path, 'wb') as out:
    written = 0
    while written < total:
        piece = block[:total - written]
        out.write(piece)
        written += len(piece)
PY
# The same lines: the template's and ugrep's, each its own order kept.
vynOut=$work/vyn.out
ugrepOut=$work/ugrep.out
timed() {
  local out=$1
  shift
  /usr/bin/time -f '%e' -o "$work/time" "$@" >"$out"
  tail -n 1 "$work/time"
}
vynSeconds=$(timed "$vynOut" "$VYN" grep -s --scope line 'error AND (disk OR network) AND NOT retry' "$work/app.log")
ugrepSeconds=$(timed "$ugrepOut" ugrep --bool 'error (disk|network) -retry' "$work/app.log")
cmp -s "$vynOut" "$ugrepOut" || { echo "$NAME: --scope line and ugrep --bool printed different lines" >&2; exit 1; }
echo "| $LOG_SIZE log, $(wc -l <"$vynOut") lines printed | seconds | × ugrep |"
echo "|---|---|---|"
printf "| vynsearch grep -s --scope line 'error AND (disk OR network) AND NOT retry' | %s | %s |\n" \
  "$vynSeconds" "$(ratio "$vynSeconds" "$ugrepSeconds")"
printf "| ugrep --bool 'error (disk\\|network) -retry' | %s | 1.00 |\n" "$ugrepSeconds"
