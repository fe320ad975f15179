#!/bin/sh
# The revision --version names: the source's own git revision, marked when
# tracked files differ from it, and none for a source that is not a git
# work tree of its own (a tarball, also one unpacked inside another work
# tree).
set -eu
source=$1
script=$source/cmake/VynRevision.cmake
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

revision() {
  cmake -DSOURCE="$1" -DOUTPUT="$scratch/Revision.h" -P "$script"
  sed -n 's/^#define VYN_REVISION "\(.*\)"$/\1/p' "$scratch/Revision.h"
}
expect() {
  if [ "$2" != "$3" ]; then
    echo "$1: expected '$3', got '$2'" >&2
    exit 1
  fi
}

mkdir "$scratch/tarball"
expect "a plain directory" "$(revision "$scratch/tarball")" ""

if ! command -v git >/dev/null; then
  echo "git cannot be run here: the work tree cases are not checked"
  exit 0
fi
repo=$scratch/repo
git init -q "$repo"
echo one >"$repo/file"
git -C "$repo" add file
git -C "$repo" -c user.name=t -c user.email=t@t commit -qm one
head=$(git -C "$repo" rev-parse --short=12 HEAD)
expect "a clean work tree" "$(revision "$repo")" "$head"
echo two >"$repo/file"
expect "a changed work tree" "$(revision "$repo")" "$head (with uncommitted changes)"
mkdir "$repo/unpacked"
expect "a directory inside a work tree" "$(revision "$repo/unpacked")" ""
# Rewritten only when the revision changes.
touch -d '2001-01-01' "$scratch/Revision.h"
revision "$repo/unpacked" >/dev/null
expect "an unchanged header" "$(stat -c %Y "$scratch/Revision.h")" "$(date -d 2001-01-01 +%s)"
