#!/bin/sh
# Builds the Debian package from the build tree with CPack, unpacks it into
# a scratch directory with dpkg-deb -x, checks its control fields and file
# list, that poppler is linked by the PDF module alone and the copyright
# file names each library's licence, runs lintian over it where lintian is
# installed (no error may remain), and runs the unpacked command: --version,
# a search, and one of documents through the packaged helper. Exits 77
# (skipped) where dpkg-deb is missing.
set -eu
build=$1
version=$2
qt=$3
for tool in dpkg-deb cpack; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is missing: no package can be built here"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
deb=$scratch/out/vynsearch_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$scratch/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vynsearch ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
wanted="libc6 libstdc++6 libutf8proc2 libarchive13 libexpat1"
[ "$qt" = ON ] && wanted="$wanted libqt6widgets6"
for package in $wanted; do
  case ", $depends" in
    *", $package "* | *", $package,"*) ;;
    *) fail "Depends has no $package: $depends" ;;
  esac
done
case ", $depends" in
  *", libpoppler-cpp"*) ;;
  *) fail "Depends has no poppler: $depends" ;;
esac
[ "$(field Description | wc -l)" -gt 3 ] || fail "Description: $(field Description)"
# Without bash-completion, bash completes nothing of ours.
case ", $(field Recommends)," in
  *", bash-completion,"*) ;;
  *) fail "Recommends has no bash-completion: $(field Recommends)" ;;
esac
# The maintainer is a name and an address.
case "$(field Maintainer)" in
  *" <"*@*">") ;;
  *) fail "Maintainer: $(field Maintainer)" ;;
esac
dpkg-deb -e "$deb" "$scratch/control"
[ -s "$scratch/control/shlibs" ] || fail "the package lists no shared libraries (shlibs)"
grep -qx 'activate-noawait ldconfig' "$scratch/control/triggers" || fail "no ldconfig trigger"

if command -v lintian >/dev/null; then
  # Lintian warns of running as root; its own tags are what counts.
  if ! lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1; then
    cat "$scratch/lintian" >&2
    fail "lintian finds errors in the package"
  fi
else
  echo "lintian is not installed: the package is not checked by it"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/files"
# The libraries' directory the build tree installs to: the multiarch one
# on Debian, as a fresh configure chooses it.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || true)
if [ -n "$multiarch" ] && [ "$libdir" != "lib/$multiarch" ]; then
  echo "this build tree installs libraries to $libdir (configured before the multiarch directory was chosen)"
fi
lib=usr/$libdir
expected="usr/bin/vynsearch
usr/include/vynsearch/components/VYNRefineUnit.h
$lib/cmake/vynsearch/vynsearchConfig.cmake
$lib/cmake/vynsearch/vynsearchConfigVersion.cmake
$lib/libvyncore.so
$lib/libvyncore.so.$version
$lib/libvynplatform.so.$version
$lib/pkgconfig/vynsearch.pc
$lib/vynsearch/vynsearch-extract
$lib/vynsearch/vynsearch-pdf.so
usr/share/doc/vynsearch/copyright
usr/share/doc/vynsearch/changelog.gz
usr/lib/systemd/user/vynsearch-index-watch@.service
usr/share/bash-completion/completions/vynsearch
usr/share/fish/vendor_completions.d/vynsearch.fish
usr/share/man/man1/vynsearch.1.gz
usr/share/zsh/vendor-completions/_vynsearch"
if [ "$qt" = ON ]; then
  expected="$expected
$lib/libvynbuilder.so.$version
$lib/libvyngui.so.$version
$lib/vynsearch/vynsearch-qt.so
usr/share/applications/vynsearch.desktop"
fi
for file in $expected; do
  grep -qxF "$file" "$scratch/files" || fail "the package has no $file"
done
# Everything lies under /usr, in the places above, and no test came along.
unexpected=$(grep -vE "^usr/(bin/vynsearch\$|lib/systemd/user/vynsearch-index-watch@\\.service\$|include/vynsearch/|$libdir/(cmake/vynsearch/|pkgconfig/vynsearch\\.pc\$|libvyn|vynsearch/)|share/(applications|bash-completion|doc/vynsearch|fish|man|zsh)/)" "$scratch/files" || true)
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"

# poppler's licence (GPL-2+) reaches only the PDF module, which only the
# extractor helper loads: nothing else may link poppler, and nothing but the
# helper libarchive and expat.
if command -v readelf >/dev/null; then
  while read -r file; do
    needed=$(readelf -d "$root/$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    case "$file" in
      */vynsearch/vynsearch-pdf.so) ;;
      *) case "$needed" in *libpoppler*) fail "$file links poppler: $needed" ;; esac ;;
    esac
    case "$file" in
      */vynsearch/vynsearch-extract) ;;
      *) case "$needed" in *libarchive* | *libexpat*) fail "$file links libarchive or expat: $needed" ;; esac ;;
    esac
  done <"$scratch/files"
fi
copyright=$root/usr/share/doc/vynsearch/copyright
for name in libarchive BSD-2-clause expat Expat poppler GPL-2+ vynsearch-pdf.so SQLite Qt CLI11 nlohmann-json \
  Apache-2.0; do
  grep -qF -- "$name" "$copyright" || fail "the copyright file does not name $name"
done

# The watcher's unit starts the packaged command on the tree it is named after.
unit=$root/usr/lib/systemd/user/vynsearch-index-watch@.service
grep -qxF 'ExecStart=/usr/bin/vynsearch index watch --quiet %I' "$unit" || fail "the watcher's unit: $(cat "$unit")"
grep -qxF 'WantedBy=default.target' "$unit" || fail "the watcher's unit is not wanted by default.target"

# The unpacked command runs from where it lies, with the libraries beside it.
command=$root/usr/bin/vynsearch
LC_ALL=C "$command" --version >"$scratch/version"
[ "$(head -n 1 "$scratch/version")" = "vynsearch $version" ] || fail "--version: $(cat "$scratch/version")"
LC_ALL=C "$build/cli/vynsearch" --version | cmp -s - "$scratch/version" ||
  fail "the packaged --version differs from the built one: $(cat "$scratch/version")"
mkdir -p "$scratch/tree/sub"
printf 'one memo\nno report here\n' >"$scratch/tree/sub/a.txt"
printf 'a memo alone\n' >"$scratch/tree/b.txt"
(cd "$scratch/tree" && LC_ALL=C "$command" grep -n 'memo AND report*') >"$scratch/grep"
[ "$(cat "$scratch/grep")" = "sub/a.txt:1:one memo
sub/a.txt:2:no report here" ] || fail "grep: $(cat "$scratch/grep")"
(cd "$scratch/tree" && LC_ALL=C "$command" find -t 'memo AND NOT report' -g '*.txt') >"$scratch/find"
[ "$(cat "$scratch/find")" = "b.txt" ] || fail "find: $(cat "$scratch/find")"
# Documents, a PDF too, through the helper and the module the package holds.
source=$(sed -n 's/^vynsearch_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
(cd "$source/samples" && LC_ALL=C "$command" find documents --documents -t 'memo NEAR report*' --sort path) \
  >"$scratch/documents" 2>&1
[ "$(cat "$scratch/documents")" = "documents/memo-remote-work.docx
documents/quarterly-report.pdf" ] || fail "find --documents: $(cat "$scratch/documents")"
