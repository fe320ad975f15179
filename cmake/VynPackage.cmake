# The Debian package that `make package` builds with CPack: everything that
# `cmake --install` puts in place, under /usr, stripped, depending on the
# Debian packages of the libraries it links (found by dpkg-shlibdeps), with
# its copyright file, changelog, shared-library list and ldconfig trigger,
# so that lintian finds no error in it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vynsearch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "boolean template search in texts, files and directory trees")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# A name and an address, as the policy wants the field; the default's
# address is one that delivers nowhere, for a packager to replace.
set(VYN_DEB_MAINTAINER "vynsearch developers <maintainers@vynsearch.invalid>" CACHE STRING
  "The Maintainer field of the Debian package: a name and an address")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VYN_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without bash-completion installed, bash completes no subcommand; without
# libpq5, which an index on a PostgreSQL server loads when first used (so
# that shlibdeps does not see it), --db names only files.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, libpq5")
# Our libraries, for the packages that link them, and ldconfig run by
# trigger rather than by a script.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Our own libraries are in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
# The long description, below the summary; CPack indents it as the control
# file wants it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vynsearch searches for templates, boolean combinations of words, wildcard
words and phrases such as: report* AND (memo OR letter) AND NOT old.

The vynsearch command prints the lines of matching files as grep does,
finds files by name, size, attributes, dates and content, answers for texts
and standard input, and keeps an index of large trees. A Visual Search
Builder dialog and a desktop search window come with it (Qt 6).

The C++ libraries, their headers, CMake package and pkg-config file are
included.")
include(CPack)
