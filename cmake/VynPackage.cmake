# The Debian package that `make package` builds with CPack: everything that
# `cmake --install` puts in place, under /usr, stripped, depending on the
# Debian packages of the libraries it links (found by dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vynsearch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "boolean template search in texts, files and directory trees")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(VYN_PACKAGE_MAINTAINER "vynsearch developers" CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VYN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
