# What the comparison scripts share; sourced once NAME (the script's name
# for its messages) and VYN (the command measured) are set.

# Stops unless the command and each of the tools named are there.
require() {
  local tool
  [ -x "$VYN" ] || { echo "$NAME: no vynsearch at $VYN" >&2; exit 2; }
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$NAME: $tool is missing (scripts/deps.sh --bench)" >&2; exit 2; }
  done
}

# Python's standard library tree, the trees measured are made of.
stdlib_tree() {
  local tree
  tree=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')
  [ -d "$tree" ] || { echo "$NAME: no Python standard library at $tree" >&2; exit 2; }
  echo "$tree"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Dropping the page cache needs root and a /proc/sys/vm/drop_caches that
# takes a write (the first write tells).
can_drop=no
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ] && (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  can_drop=yes
fi
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
