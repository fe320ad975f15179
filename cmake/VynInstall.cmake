# Installation: libraries, headers, the command, the Qt module with the
# desktop entry, the CMake package (find_package(vynsearch) gives vyn::core,
# vyn::builder and vyn::gui) and a pkg-config file for the core.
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
endif()
if(TARGET vynsearch_qt)
  install(TARGETS vynsearch_qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vynsearch)
  install(FILES gui/vynsearch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

foreach(dir platform compiler engine components resources builder gui)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vynsearch/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()

set(VYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vynsearch)
install(EXPORT vynsearchTargets NAMESPACE vyn:: DESTINATION ${VYN_CMAKE_DIR})
configure_package_config_file(cmake/vynsearchConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfig.cmake INSTALL_DESTINATION ${VYN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vynsearchConfigVersion.cmake DESTINATION ${VYN_CMAKE_DIR})

configure_file(cmake/vynsearch.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vynsearch.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vynsearch.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
