# tarnwatch_unit_test(NAME [CONCURRENT] SOURCES... LIBS libs...)
# One GoogleTest executable per folder, registered with CTest under its name.
# CONCURRENT marks the tests of code that runs tasks at once: they carry the
# CTest label "concurrent", and the target concurrent_tests builds them all
# (scripts/test runs them under ThreadSanitizer).
if(TARNWATCH_TESTS)
  add_custom_target(concurrent_tests)
endif()
function(tarnwatch_unit_test name)
  if(NOT TARNWATCH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CONCURRENT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TARNWATCH_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(T_CONCURRENT)
    set_tests_properties(${name} PROPERTIES LABELS concurrent)
    add_dependencies(concurrent_tests ${name})
  endif()
endfunction()

# tarnwatch_fuzz_target(NAME SOURCES... LIBS libs...)
# A libFuzzer executable build-fuzz/fuzz/NAME, built with clang when
# TARNWATCH_FUZZ is on; scripts/fuzz runs it with tests/fuzz/<NAME without fuzz_> as corpus.
function(tarnwatch_fuzz_target name)
  if(NOT TARNWATCH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets ${name})
endfunction()
