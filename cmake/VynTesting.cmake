# vyn_add_test(name SOURCES a.cpp b.cpp [LIBS lib...] [LABELS label...])
# adds one GoogleTest executable and registers its tests with ctest. Tests
# labelled "thread" also build through the target thread_tests, which the
# ThreadSanitizer stage builds and runs (ctest -L thread).
include(GoogleTest)
find_package(GTest REQUIRED)

function(vyn_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  vyn_warnings(${name})
  set(props ENVIRONMENT "VYN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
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
endfunction()
