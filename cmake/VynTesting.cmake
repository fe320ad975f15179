# vyn_add_test(name SOURCES a.cpp b.cpp [LIBS lib...] [LABELS label...]
#              [SHARED_DESCRIPTORS] [SERVER])
# adds one GoogleTest executable and registers its tests with ctest. Tests
# labelled "thread" also build through the target thread_tests, which the
# ThreadSanitizer stage builds and runs (ctest -L thread). SHARED_DESCRIPTORS
# registers them a second time, prefixed "shared_descriptors.", with every
# thread kept on the process's one descriptor table, as on a system that
# refuses threads tables of their own. SERVER runs them with the test
# run's PostgreSQL server (tests/CMakeLists.txt starts it once, before the
# first of them, and stops it after the last), named in VYN_TEST_SERVER.
include(GoogleTest)
find_package(GTest REQUIRED)

function(vyn_add_test name)
  cmake_parse_arguments(ARG "SHARED_DESCRIPTORS;SERVER" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  vyn_warnings(${name})
  set(props ENVIRONMENT "VYN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(ARG_SERVER)
    # A test without a server skips with its reason (gtest_discover_tests
    # takes GoogleTest's skip as a skip). No property here may hold a ']':
    # the discovery's script cuts the list there, and the ones after it
    # (the "thread" label) were lost.
    list(APPEND props FIXTURES_REQUIRED vyn_server
      ENVIRONMENT_MODIFICATION "VYN_TEST_SERVER=set:${VYN_TEST_SERVER}")
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
    if("thread" IN_LIST ARG_LABELS)
      if(NOT TARGET thread_tests)
        add_custom_target(thread_tests)
      endif()
      add_dependencies(thread_tests ${name})
    endif()
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
  if(ARG_SHARED_DESCRIPTORS)
    gtest_discover_tests(${name}
      TEST_PREFIX "shared_descriptors."
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ${props} ENVIRONMENT_MODIFICATION "VYNSEARCH_SHARED_DESCRIPTORS=set:1"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
