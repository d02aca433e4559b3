# Settings every target of our own gets: warnings (errors in the test tree), include root.
function(kiv_own_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KIV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kiv_component(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A library named after its directory; headers are included as "<name>/<topic>.hpp".
function(kiv_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  kiv_own_target(${name})
endfunction()

# kiv_test(<name> SOURCES ... DEPS ... [DEFINITIONS ...]): one GoogleTest binary, its cases
# registered with CTest. Nothing is made when tests are off.
function(kiv_test name)
  if(NOT KIV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  kiv_own_target(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# kiv_bench(<name> SOURCES ... DEPS ...)
function(kiv_bench name)
  if(NOT KIV_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  kiv_own_target(${name})
endfunction()

# kiv_node_test(<name> SCRIPT <file> [ENV ...]): a `node --test` script run by CTest.
function(kiv_node_test name)
  if(NOT KIV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SCRIPT" "ENV" ${ARGN})
  find_program(NODE_PROGRAM node REQUIRED)
  add_test(NAME ${name} COMMAND ${NODE_PROGRAM} --test ${ARG_SCRIPT}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${ARG_ENV}")
endfunction()
