#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# As root it installs what is missing (refreshing the package lists first),
# waiting for another package manager that holds the lock (unattended
# upgrades on a fresh machine) instead of failing; otherwise it prints the
# apt-get line to run and fails.
set -eu
PACKAGES="cmake make g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev \
libutf8proc-dev libcli11-dev nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev qt6-base-dev \
clang-14 libclang-rt-14-dev git libsqlite3-dev libpq-dev postgresql-15 postgresql-client-15 \
man-db groff-base bsdextrautils bash zsh fish dpkg-dev lintian python3 \
libarchive-dev libexpat1-dev libpoppler-cpp-dev python3-docx python3-odf python3-openpyxl python3-reportlab \
zip p7zip-full gzip bzip2 xz-utils zstd lz4"
if [ "${1:-}" = "--bench" ]; then
  PACKAGES="$PACKAGES ugrep grep ripgrep findutils time sqlite3 liburing-dev poppler-utils texlive-latex-base-doc"
fi
# The longest wait for the package lock, in seconds.
LOCK_WAIT=${DEPS_LOCK_WAIT:-900}
# How often a held lists lock is tried again, in seconds.
LOCK_RETRY=5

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
apt_get() {
  apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" "$@" </dev/null
}
# apt-get update takes the lock of the package lists, which the timeout
# above does not cover in every apt: a held one is tried again until the
# wait runs out.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
waited=0
until apt_get update -qq 2>"$errors"; do
  if ! grep -q "Could not get lock" "$errors" || [ "$waited" -ge "$LOCK_WAIT" ]; then
    cat "$errors" >&2
    exit 1
  fi
  [ "$waited" -eq 0 ] && echo "waiting for the package lock another program holds (at most ${LOCK_WAIT}s)" >&2
  sleep "$LOCK_RETRY"
  waited=$((waited + LOCK_RETRY))
done
apt_get install -y -qq --no-install-recommends $missing
