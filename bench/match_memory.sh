#!/usr/bin/env bash
# Peak memory and time of vynsearch match on inputs larger than it holds:
# 1 GiB on standard input (spilled to a temporary file) and a sparse file
# past 2^31 bytes (the answer-only run over all of it), beside grep on the
# same input. Asserts the answers, prints a Markdown table.
#
#   bench/match_memory.sh [VYNSEARCH]
set -euo pipefail

VYN=${1:-build-bench/cli/vynsearch}
[ -x "$VYN" ] || { echo "match_memory: no vynsearch at $VYN" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "match_memory: /usr/bin/time is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/sparse.bin" <<'PY'
import sys
with open(sys.argv[1], 'wb') as f:
    f.seek((1 << 31) + 10)
    f.write(b' needle ')
    f.truncate(3 << 30)
PY

# Runs "$@" once; prints "status peak-KiB seconds".
measure() {
  local status=0
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null 2>&1 || status=$?
  echo "$status $(tail -n 1 "$work/time")"
}

row() {
  local what=$1 expected=$2
  shift 2
  read -r status kib seconds < <(measure "$@")
  [ "$status" = "$expected" ] || { echo "match_memory: $what: exit $status, expected $expected" >&2; exit 1; }
  printf '| %s | %d MiB | %s s |\n' "$what" $((kib / 1024)) "$seconds"
}

echo "| what | peak memory | time |"
echo "|---|---|---|"
row 'head -c 1G /dev/zero \| vynsearch match zz' 1 sh -c "head -c 1G /dev/zero | '$VYN' match zz"
row 'head -c 1G /dev/zero \| grep -c zz' 1 sh -c 'head -c 1G /dev/zero | grep -c zz'
row 'vynsearch match needle SPARSE (3 GiB)' 0 "$VYN" match needle "$work/sparse.bin"
row 'grep -l needle SPARSE (3 GiB)' 0 grep -l needle "$work/sparse.bin"
