#!/bin/sh
# The layering check itself: it passes a tree that keeps to the layers and
# fails one that includes upwards or in a cycle, naming the fault.
set -eu
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/io" "$tree/platform" "$tree/engine"
printf '#pragma once\n' >"$tree/io/Descriptor.h"
printf '#include "io/Descriptor.h"\n' >"$tree/platform/Streams.h"
"$check" "$tree" >/dev/null

printf '#include "engine/Scan.h"\n' >"$tree/platform/Up.h"
printf '#pragma once\n' >"$tree/engine/Scan.h"
if "$check" "$tree" 2>"$tree/out"; then echo "an upward include passed"; exit 1; fi
grep -q 'platform/Up.h:1: platform/ may not include engine/Scan.h' "$tree/out"
rm "$tree/platform/Up.h"

printf '#include "engine/B.h"\n' >"$tree/engine/A.h"
printf '#include "engine/A.h"\n' >"$tree/engine/B.h"
if "$check" "$tree" 2>"$tree/out"; then echo "a cycle passed"; exit 1; fi
grep -q 'include cycle: engine/A.h -> engine/B.h -> engine/A.h' "$tree/out"
echo "check-layers: its faults are found"
