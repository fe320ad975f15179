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

pcdir=$(dirname "$(find "$prefix" -name vynsearch.pc)")
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir vynsearch)
# shellcheck disable=SC2046
c++ -o "$scratch/consumer-pc" "$source/consumer/main.cpp" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs vynsearch) -Wl,-rpath,"$libdir"
"$scratch/consumer-pc"
