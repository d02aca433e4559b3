# Settings every target of our own gets: warnings (errors in the test tree), include root.
function(kiv_own_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KIV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kiv_unity(<target>): the target's sources compile in batches of eight. Each file alone
# instantiated the same JSON, asio, fmt and GoogleTest code again, which was most of a cold
# build. So names at namespace scope (anonymous namespaces included) must differ between the
# files of one target. GCC takes every file of a batch but the first for a header, and a
# header's class holding a type of an anonymous namespace for a fault: here it is not one.
function(kiv_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# _kiv_glob(<var> SOURCES|TESTS [EXCLUDE ...]): the .cpp files under the current directory, its
# subfolders included, so that no list is kept by hand (a file left off one was never built). A
# component's sources are all but its `_test.cpp` files, `main.cpp`, `_fuzz.cpp` drivers and
# what lies under `testkit/` or `testdata/`; its tests are the `_test.cpp` files outside those
# two folders; either less the EXCLUDE paths (relative to the directory: a binary of their own),
# each of which must exist.
function(_kiv_glob var what)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE files RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER files EXCLUDE REGEX "(^|/)(testkit|testdata)/")
  if(what STREQUAL "TESTS")
    list(FILTER files INCLUDE REGEX "_test\\.cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "(_test|_fuzz|(^|/)main)\\.cpp$")
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    if(NOT EXISTS ${dir}/${excluded})
      message(FATAL_ERROR "EXCLUDE names ${excluded}, which is not in ${dir}")
    endif()
    list(REMOVE_ITEM files ${excluded})
  endforeach()
  list(TRANSFORM files PREPEND ${dir}/)
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# kiv_component(<name> GLOB [EXCLUDE ...]|SOURCES ... [ALONE ...] [DEPS ...] [PUBLIC_DEPS ...])
# A library named after its directory; headers are included as "<name>/<topic>.hpp" (or
# "<name>/<folder>/<topic>.hpp"). GLOB takes the directory's sources (see _kiv_glob), less the
# EXCLUDE paths (a program of their own). ALONE names sources (paths relative to the
# directory) kept out of the batches, each its own object in the archive: those that
# need compiled-in data or that a program replaces, so that a binary linking neither pulls
# them in with their batch.
function(kiv_component name)
  cmake_parse_arguments(ARG "GLOB" "" "SOURCES;EXCLUDE;ALONE;DEPS;PUBLIC_DEPS" ${ARGN})
  if(ARG_GLOB)
    _kiv_glob(globbed SOURCES EXCLUDE ${ARG_EXCLUDE})
    list(APPEND ARG_SOURCES ${globbed})
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  kiv_unity(${name})
  foreach(alone ${ARG_ALONE})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${alone})
      message(FATAL_ERROR "ALONE names ${alone}, which is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${alone}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  kiv_own_target(${name})
endfunction()

# kiv_program(<output-name> [TARGET <target>] SOURCES ... [DEPS ...]): one of our programs. The
# target is named as the program unless TARGET says otherwise (when a library has the name).
function(kiv_program output)
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TARGET)
    set(ARG_TARGET ${output})
  endif()
  add_executable(${ARG_TARGET} ${ARG_SOURCES})
  set_target_properties(${ARG_TARGET} PROPERTIES OUTPUT_NAME ${output})
  target_link_libraries(${ARG_TARGET} PRIVATE ${ARG_DEPS})
  kiv_own_target(${ARG_TARGET})
endfunction()

# _kiv_test_timeout(<var> <seconds>): CTest's limit on one test, scaled as the tests' own waits
# are, by the factor in KIV_TEST_TIME_SCALE when configuring (scripts/test configures each run).
function(_kiv_test_timeout var seconds)
  set(scale "$ENV{KIV_TEST_TIME_SCALE}")
  if(scale STREQUAL "")
    set(${var} ${seconds} PARENT_SCOPE)
    return()
  endif()
  if(NOT scale MATCHES "^([0-9]+)(\\.([0-9]*))?$")
    message(FATAL_ERROR "KIV_TEST_TIME_SCALE=${scale} is not a positive number")
  endif()
  set(whole ${CMAKE_MATCH_1})
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 milli)
  math(EXPR out "(${seconds} * (${whole} * 1000 + 1${milli} - 1000) + 999) / 1000")
  if(out LESS 1)
    message(FATAL_ERROR "KIV_TEST_TIME_SCALE=${scale} is not a positive number")
  endif()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# kiv_test(<name> GLOB [EXCLUDE ...]|SOURCES ... DEPS ... [DEFINITIONS ...] [TIMEOUT <s>]): one
# GoogleTest binary, its cases registered with CTest, each limited to TIMEOUT seconds (600 unless
# given); GLOB takes the `_test.cpp` files under the directory. Nothing is made when tests are off.
function(kiv_test name)
  if(NOT KIV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GLOB" "TIMEOUT" "SOURCES;EXCLUDE;DEPS;DEFINITIONS" ${ARGN})
  if(ARG_GLOB)
    _kiv_glob(globbed TESTS EXCLUDE ${ARG_EXCLUDE})
    list(APPEND ARG_SOURCES ${globbed})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  kiv_own_target(${name})
  kiv_unity(${name})
  # The code under test keeps the build's optimisation; the tests' own bodies (long functions of
  # JSON literals and assertions) cost the optimiser far more than they would ever save at run
  # time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  _kiv_test_timeout(timeout ${ARG_TIMEOUT})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# kiv_bench(<name> SOURCES ... DEPS ...): bench/support/ is on its include path.
function(kiv_bench name)
  if(NOT KIV_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  kiv_own_target(${name})
endfunction()

# kiv_node_test(<name> SCRIPT <file> [ENV ...] [TIMEOUT <s>]): a `node --test` script run by
# CTest, limited to TIMEOUT seconds (600 unless given).
function(kiv_node_test name)
  if(NOT KIV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT" "ENV" ${ARGN})
  find_program(NODE_PROGRAM node REQUIRED)
  add_test(NAME ${name} COMMAND ${NODE_PROGRAM} --test ${ARG_SCRIPT}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  _kiv_test_timeout(timeout ${ARG_TIMEOUT})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${ARG_ENV}")
endfunction()
