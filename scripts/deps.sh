#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# As root it installs what is missing (refreshing the package lists first);
# otherwise it prints the apt-get line to run and fails.
set -eu
PACKAGES="cmake make g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev \
libutf8proc-dev libcli11-dev nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev qt6-base-dev \
clang-14 libclang-rt-14-dev git libsqlite3-dev \
man-db groff-base bsdextrautils bash zsh fish dpkg-dev python3 \
libarchive-dev libexpat1-dev libpoppler-cpp-dev python3-docx python3-odf python3-openpyxl python3-reportlab \
zip p7zip-full gzip bzip2 xz-utils zstd lz4"
if [ "${1:-}" = "--bench" ]; then
  PACKAGES="$PACKAGES ugrep grep ripgrep findutils time sqlite3 poppler-utils texlive-latex-base-doc"
fi

missing=""
for p in $PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "vynsearch: missing packages; run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends $missing </dev/null
