#!/usr/bin/env bash
# Peak memory and time of vynsearch match on inputs larger than it holds:
# 1 GiB on standard input (answered as it is read) and a sparse file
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

# Long chains of OR: the program is built in memory linear in the terms
# (a 100,000-term OR under 100 MB), as a template and as code.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
terms = ['w%d' % i for i in range(100000)]
open(work + '/or10k.txt', 'w').write(' OR '.join(terms[:10000]))
cells = [0, 'W0']
for term in terms[1:]:
    cells += [0, term.upper(), 2]
open(work + '/or100k.json', 'w').write(json.dumps(cells))
open(work + '/w5.txt', 'w').write('w5\n')
PY
row 'vynsearch match (10,000-term OR) W5' 0 "$VYN" match "$(cat "$work/or10k.txt")" "$work/w5.txt"
row 'vynsearch match --code (100,000-term OR) W5' 0 "$VYN" match --code "$work/or100k.json" "$work/w5.txt"

# One directory of a million files: the walk holds its listing compactly
# (target: 64 MiB at most, checks ahead included), beside GNU find and rg.
python3 - "$work/big" <<'PY'
import os, sys
os.mkdir(sys.argv[1])
for i in range(1000000):
    open(os.path.join(sys.argv[1], 'f%07d.txt' % i), 'w').close()
PY
row 'vynsearch find BIG -c (1,000,000 files)' 0 "$VYN" find "$work/big" -c
row 'vynsearch find BIG -t x -c' 1 "$VYN" find "$work/big" -t x -c
row 'vynsearch grep -c x BIG' 1 "$VYN" grep -c x "$work/big"
row 'find BIG -type f' 0 find "$work/big" -type f
if command -v rg >/dev/null; then row 'rg -c x BIG' 1 rg -c x "$work/big"; fi
