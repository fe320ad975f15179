#!/usr/bin/env bash
# Side-by-side documents and archives: vynsearch against pdftotext (run once
# per file, as ugrep's --filter runs it), ugrep -z --filter, and tar piped
# into vynsearch match, on real PDFs (texlive-latex-base-doc's manuals and
# the other PDFs under /usr/share/doc), generated Office and OpenDocument
# files, and a .tar.gz of Python's standard library tree. Asserts that each
# pair finds the same files, then prints a Markdown table of median wall
# times, ratios and peak memory, and whether each target holds.
#
#   bench/compare_documents.sh [VYNSEARCH] [RUNS]
set -euo pipefail

VYN=${1:-build-bench/cli/vynsearch}
RUNS=${2:-5}
NAME=compare_documents
THREADS=$(nproc)
. "$(dirname "$0")/common.sh"
require ugrep pdftotext tar /usr/bin/time python3
PYLIB=$(stdlib_tree)

# Median wall time in ms of RUNS runs of a command (after one warm-up), its
# output kept in $work/$1.out; PEAK_KB the largest resident size of the
# command itself.
measure() {
  local name=$1
  shift
  local times=() peak=0
  "$@" >"$work/$name.out" 2>/dev/null || true
  for ((i = 0; i < RUNS; i++)); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/$name.res" "$@" >"$work/$name.out" 2>/dev/null || true
    local end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
    local kb
    kb=$(tail -n 1 "$work/$name.res")
    ((kb > peak)) && peak=$kb
  done
  MEDIAN_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  PEAK_KB=$peak
}

# The corpus: the PDFs, and the Office and OpenDocument files made here.
pdfs=$work/pdfs
mkdir -p "$pdfs"
n=0
while IFS= read -r -d '' pdf; do
  n=$((n + 1))
  cp "$pdf" "$pdfs/$n-$(basename "$pdf")"
done < <(find /usr/share/doc -name '*.pdf' -type f -print0 2>/dev/null)
[ "$n" -gt 0 ] || { echo "$NAME: no PDFs under /usr/share/doc (scripts/deps.sh --bench)" >&2; exit 2; }
pdf_bytes=$(du -sb "$pdfs" | cut -f1)
office=$work/office
/usr/bin/python3 - "$office" <<'PY'
import os, random, sys
import docx, openpyxl
from odf.opendocument import OpenDocumentText
from odf.text import P
out = sys.argv[1]
os.makedirs(out)
random.seed(7)
words = [w.strip() for w in open("/usr/share/dict/words")] if os.path.exists("/usr/share/dict/words") else \
    ["memo", "report", "letter", "refund", "invoice", "budget", "quarter", "review", "policy", "customer",
     "supplier", "warehouse", "meeting", "notes", "draft", "final", "summary", "figure", "table", "annex"]
def para():
    return " ".join(random.choice(words) for _ in range(60))
for i in range(60):
    d = docx.Document()
    for _ in range(80):
        d.add_paragraph(para())
    d.save(os.path.join(out, f"doc{i}.docx"))
    b = openpyxl.Workbook()
    s = b.active
    for r in range(1, 200):
        for c in range(1, 6):
            s.cell(r, c, random.choice(words))
    b.save(os.path.join(out, f"sheet{i}.xlsx"))
    t = OpenDocumentText()
    for _ in range(80):
        t.text.addElement(P(text=para()))
    t.save(os.path.join(out, f"text{i}.odt"))
PY
office_bytes=$(du -sb "$office" | cut -f1)
tarball=$work/stdlib.tar.gz
tar -czf "$tarball" -C "$(dirname "$PYLIB")" "$(basename "$PYLIB")"
tar_bytes=$(stat -c %s "$tarball")

rows=()
row() {
  rows+=("$1")
  echo "$1" >&2
}
holds() { awk -v r="$1" -v t="$2" -v dir="$3" 'BEGIN { print ((dir == "ge" ? r >= t : r <= t) ? "yes" : "NO") }'; }

# 1. Extraction: every PDF's text in full, one process per file as ugrep's
# --filter runs pdftotext (on as many threads as there are cores), against
# the search's own helpers on its walk's threads.
QUERY=the
extract_one='n=$(pdftotext -q "$1" - | grep -ciw the); [ "$n" -gt 0 ] && echo "$1"; true'
measure pdftotext bash -c 'find "$1" -name "*.pdf" -print0 | xargs -0 -P "$2" -n 1 sh -c "$3" _' _ "$pdfs" "$THREADS" "$extract_one"
base_ms=$MEDIAN_MS
sort "$work/pdftotext.out" >"$work/expected"
measure vyn_pdf "$VYN" grep --documents=pdf -l -w -i "$QUERY" "$pdfs"
sort "$work/vyn_pdf.out" >"$work/got"
cmp -s "$work/expected" "$work/got" || { echo "$NAME: pdftotext and vynsearch name other PDFs" >&2; diff "$work/expected" "$work/got" | head >&2; exit 1; }
r=$(ratio "$base_ms" "$MEDIAN_MS")
row "| PDF text, $n files ($((pdf_bytes >> 20)) MiB) | pdftotext per file: $base_ms ms | vynsearch grep --documents: $MEDIAN_MS ms | ${r}× | ≥ 1.5× | $(holds "$r" 1.5 ge) |"
measure pdftotext_one bash -c 'for f in "$1"/*.pdf; do sh -c "$2" _ "$f"; done' _ "$pdfs" "$extract_one"
base_ms=$MEDIAN_MS
measure vyn_match "$VYN" match --documents=pdf -w "$QUERY" "$pdfs"/*.pdf
r=$(ratio "$base_ms" "$MEDIAN_MS")
row "| PDF text, one file after the other | pdftotext per file: $base_ms ms | vynsearch match --documents: $MEDIAN_MS ms | ${r}× | — | — |"

# Lines shown, not only names: the text the check read is the one shown.
measure vyn_lines "$VYN" grep --documents=pdf -c -w -i "$QUERY" "$pdfs"
row "| PDF lines counted (grep -c), same files | — | vynsearch grep --documents -c: $MEDIAN_MS ms | — | — | — |"

# 2. The whole search of the PDFs, ugrep with pdftotext as its filter.
measure ugrep ugrep -z -l -i -w --filter='pdf:pdftotext -q % -' "$QUERY" "$pdfs"
ugrep_ms=$MEDIAN_MS
sort "$work/ugrep.out" >"$work/expected"
measure vyn_grep "$VYN" grep -z --documents -l -w "$QUERY" "$pdfs"
sort "$work/vyn_grep.out" >"$work/got"
cmp -s "$work/expected" "$work/got" || { echo "$NAME: ugrep and vynsearch name other files" >&2; diff "$work/expected" "$work/got" | head >&2; exit 1; }
r=$(ratio "$ugrep_ms" "$MEDIAN_MS")
row "| Search of the PDFs | ugrep -z --filter: $ugrep_ms ms | vynsearch grep -z --documents: $MEDIAN_MS ms | ${r}× | ≥ 1.0× | $(holds "$r" 1.0 ge) |"

# 3. Office and OpenDocument text (no peer reads them without converters).
measure vyn_office "$VYN" grep --documents -c -w "$QUERY" "$office"
mib_s=$(awk -v b="$office_bytes" -v ms="$MEDIAN_MS" 'BEGIN { printf "%.1f", b / 1048576 / (ms / 1000) }')
row "| Office and OpenDocument, 180 files ($((office_bytes >> 20)) MiB) | — | vynsearch grep --documents -c: $MEDIAN_MS ms ($mib_s MiB/s) | — | — | — |"

# 4. A .tar.gz of Python's standard library: against ugrep -z and tar piped in.
WORD=socket
measure ugrep_tar ugrep -z -l -w "$WORD" "$tarball"
ugrep_ms=$MEDIAN_MS
sed -e 's/^.*{//' -e 's/}$//' "$work/ugrep_tar.out" | sort >"$work/expected"
# ugrep enters one level of archives unless told (--zmax): so here.
measure vyn_tar "$VYN" grep -z --archive-depth 1 -s -l -w -a "$WORD" "$tarball"
sed -e 's/^[^{]*{//' -e 's/}$//' "$work/vyn_tar.out" | sort >"$work/got"
cmp -s "$work/expected" "$work/got" || { echo "$NAME: ugrep -z and vynsearch -z name other members" >&2; diff "$work/expected" "$work/got" | head >&2; exit 1; }
r=$(ratio "$MEDIAN_MS" "$ugrep_ms")
row "| stdlib .tar.gz ($((tar_bytes >> 20)) MiB), -l $WORD | ugrep -z: $ugrep_ms ms | vynsearch grep -z: $MEDIAN_MS ms | ${r}× the time | ≤ 1.2× | $(holds "$r" 1.2 le) |"
ABSENT=xylophonequuxzz
measure pipe bash -c 'tar -xzOf "$1" | "$2" match "$3" -' _ "$tarball" "$VYN" "$ABSENT"
pipe_ms=$MEDIAN_MS
measure vyn_absent "$VYN" match -z "$ABSENT" "$tarball"
r=$(ratio "$MEDIAN_MS" "$pipe_ms")
row "| stdlib .tar.gz, a word it lacks | tar -xzOf … \\| vynsearch match: $pipe_ms ms | vynsearch match -z: $MEDIAN_MS ms | ${r}× the time | ≤ 1.1× | $(holds "$r" 1.1 le) |"

# 5. Peak memory of the extractor for any one document: the high-water
# mark of each helper, read while the search of the whole corpus runs. A
# helper reads one document after another, so its mark bounds each of them.
"$VYN" grep --documents -c "$ABSENT" "$pdfs" "$office" >/dev/null &
search=$!
hwm=0
while kill -0 "$search" 2>/dev/null; do
  for child in $(cat /proc/"$search"/task/*/children 2>/dev/null); do
    kb=$(awk '/^VmHWM/ { print $2 }' /proc/"$child"/status 2>/dev/null || echo 0)
    [ -n "$kb" ] && ((kb > hwm)) && hwm=$kb
  done
  sleep 0.02
done
wait "$search" || true
row "| Peak memory, any one of the $n PDFs and 180 Office files | — | helper: $((hwm >> 10)) MiB | — | ≤ 128 MiB | $(awk -v k="$hwm" 'BEGIN { print (k <= 131072 ? "yes" : "NO") }') |"

echo "Corpus: $n PDFs under /usr/share/doc, 180 generated Office/OpenDocument files, $PYLIB as a .tar.gz;"
echo "$(nproc) cores, medians of $RUNS runs."
echo
echo "| Row | Peer | vynsearch | Ratio | Target | Holds |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
