# Installation: libraries, headers, the command with its manual page and
# shell completions, the Qt module with the desktop entry, the CMake package
# (find_package(vynsearch) gives vyn::core, vyn::builder and vyn::gui) and a
# pkg-config file for the core.
include(CMakePackageConfigHelpers)

set(VYN_INSTALL_TARGETS vyn_platform vyn_core)
if(VYN_HAVE_BUILDER)
  list(APPEND VYN_INSTALL_TARGETS vyn_builder vyn_gui)
endif()
install(TARGETS ${VYN_INSTALL_TARGETS} EXPORT vynsearchTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vynsearch)
  install(TARGETS vynsearch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The manual page, compressed as man pages are installed.
  set(VYN_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/vynsearch.1.gz)
  add_custom_command(OUTPUT ${VYN_MAN_PAGE}
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/docs/vynsearch.1 > ${VYN_MAN_PAGE}
    DEPENDS docs/vynsearch.1 VERBATIM)
  add_custom_target(vynsearch_man ALL DEPENDS ${VYN_MAN_PAGE})
  install(FILES ${VYN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Where each shell looks for the completions of installed commands. zsh
  # reads /usr/local/share/zsh/site-functions, while packages of the system
  # put theirs in /usr/share/zsh/vendor-completions: the prefix the install
  # runs with (a package's is /usr) decides.
  install(FILES completions/vynsearch.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME vynsearch)
  install(FILES completions/vynsearch.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(CODE [[
    set(VYN_ZSH_COMPLETIONS site-functions)
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(VYN_ZSH_COMPLETIONS vendor-completions)
    endif()]])
  install(FILES completions/_vynsearch DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/\${VYN_ZSH_COMPLETIONS}")

  # The systemd user unit of index watch, naming the command as this install
  # puts it in place: the prefix is known only then (a package's is /usr,
  # whatever the build was configured with), so the unit is written then,
  # one copy per destination, since installs may run side by side. User
  # units of packages lie in lib/systemd/user, whatever the libdir.
  set(VYN_UNIT_TEMPLATE ${CMAKE_CURRENT_SOURCE_DIR}/cli/vynsearch-index-watch@.service.in)
  install(CODE "
    set(VYN_INSTALLED_COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vynsearch\")
    string(MD5 VYN_UNIT_KEY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(VYN_UNIT \"${CMAKE_CURRENT_BINARY_DIR}/units/\${VYN_UNIT_KEY}/vynsearch-index-watch@.service\")
    configure_file(\"${VYN_UNIT_TEMPLATE}\" \"\${VYN_UNIT}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE FILES \"\${VYN_UNIT}\")")
endif()
if(TARGET vynsearch_qt)
  install(TARGETS vynsearch_qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vynsearch)
  install(FILES gui/vynsearch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# The public headers only: the framework layer, the compiler, the engine's
# published units, the published components, the string table, the dialog
# and the window. The walk, the index, the file reader and the printers are
# the library's own; no public header shows their types.
foreach(dir platform compiler resources)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vynsearch/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES engine/VYNBaseRefine.h engine/VYNStrSupp.h engine/VYNWildcardUnit.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vynsearch/engine)
install(FILES components/VYNRefineUnit.h components/VYNSearchBase.h components/VYNSearchFileGrep.h
  components/VYNSearchIndex.h components/VYNDocumentText.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vynsearch/components)
if(VYN_HAVE_BUILDER)
  install(FILES builder/VYNRVEFormUnit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vynsearch/builder)
  install(FILES gui/VYNSearchWindow.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vynsearch/gui)
endif()

set(VYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vynsearch)
install(EXPORT vynsearchTargets NAMESPACE vyn:: DESTINATION ${VYN_CMAKE_DIR})
configure_package_config_file(cmake/vynsearchConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfig.cmake INSTALL_DESTINATION ${VYN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfigVersion.cmake DESTINATION ${VYN_CMAKE_DIR})

# The prefix as seen from the file, so that a moved prefix still works.
file(RELATIVE_PATH VYN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/vynsearch.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vynsearch.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vynsearch.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(VynPackage)

# The licence and the package's documentation: its machine-readable
# copyright file (ours and each linked library's licence) and changelog.
set(VYN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vynsearch)
install(FILES cmake/debian/copyright DESTINATION ${VYN_DOC_DIR})
configure_file(cmake/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(VYN_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${VYN_CHANGELOG}
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${VYN_CHANGELOG}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
add_custom_target(vynsearch_changelog ALL DEPENDS ${VYN_CHANGELOG})
install(FILES ${VYN_CHANGELOG} DESTINATION ${VYN_DOC_DIR})
