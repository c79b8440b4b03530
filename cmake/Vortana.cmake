# Helpers shared by every module's CMakeLists.txt.

find_package(Threads REQUIRED)

# vortana_add_tests(<module> SOURCES ... LIBS ... [PROPERTIES <ctest properties>...])
# One GoogleTest executable per module, registered with CTest (one CTest test
# per test case) and labelled with the module name. It links the shared test
# entry point, which gives every test process a fresh $VORTANA3D_HOME.
# PROPERTIES are added to every discovered test, e.g.
#   PROPERTIES FIXTURES_REQUIRED postgres
# for tests that need a server started by a CTest fixture.
function(vortana_add_tests module)
  if(NOT VORTANA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  set(target ${module}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vortana_test_main GTest::gtest GTest::gmock Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${module} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()

# vortana_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS <folder>])
# A libFuzzer target, built only with VORTANA_FUZZ (clang). CTest runs it for
# VORTANA_FUZZ_SECONDS under the label "fuzz", starting from the seed files of
# SEEDS when given; a crash, leak or sanitizer report fails the test.
function(vortana_add_fuzzer name)
  if(NOT VORTANA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(ARG_SEEDS)
    list(APPEND dirs ${ARG_SEEDS})
  endif()
  add_test(NAME fuzz_${name}
           COMMAND ${name} -max_total_time=${VORTANA_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=120 ${dirs})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 600
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=halt_on_error=1")
endfunction()

# vortana_version_record(<target>): the version record of a deliverable.
include(VortanaVersion)
