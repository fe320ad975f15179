#!/bin/sh
# Installs the build tree into a scratch prefix, then builds and runs a small
# program against it twice: through find_package(vynsearch) and through
# pkg-config.
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer"

# Every installed header stands on its own, with nothing but the installed
# headers (and Qt's, for the dialog's and the window's).
include=$(find "$prefix" -type d -path '*/include/vynsearch')
qt=$(pkg-config --cflags Qt6Widgets 2>/dev/null || true)
for header in $(cd "$include" && find . -name '*.h' | sort); do
  case "$header" in
    ./builder/* | ./gui/*) [ -n "$qt" ] || continue; flags="$qt -fPIC" ;;
    *) flags="" ;;
  esac
  # shellcheck disable=SC2086
  if ! echo "#include \"${header#./}\"" | c++ -std=c++20 -fsyntax-only -x c++ -I"$include" $flags - 2>"$scratch/header.err"; then
    echo "installed header $header does not compile on its own:" >&2
    head -5 "$scratch/header.err" >&2
    exit 1
  fi
done

pcdir=$(dirname "$(find "$prefix" -name vynsearch.pc)")
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir vynsearch)
# shellcheck disable=SC2046
c++ -o "$scratch/consumer-pc" "$source/consumer/main.cpp" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs vynsearch) -Wl,-rpath,"$libdir"
"$scratch/consumer-pc"

# The installed command finds its Qt module relative to itself, also after
# the whole prefix has moved, and no installed program or library looks in
# the build tree for anything.
module=$(find "$prefix" -name vynsearch-qt.so)
if [ -n "$module" ]; then
  moved=$scratch/moved
  mv "$prefix" "$moved"
  if err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$moved/bin/vynsearch" builder a 2>&1); then
    echo "builder without a display succeeded" >&2
    exit 1
  fi
  case "$err" in
    "vynsearch: builder: no display"*) ;;
    *) echo "the moved command did not load its module: $err" >&2; exit 1 ;;
  esac
  for elf in "$moved/bin/vynsearch" $(find "$moved" -name '*.so*' -type f); do
    if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
      echo "$elf: searches the build tree" >&2
      exit 1
    fi
  done
fi
