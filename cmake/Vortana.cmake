# Helpers shared by every module's CMakeLists.txt.

find_package(Threads REQUIRED)

# vortana_add_tests(<module> SOURCES ... LIBS ... [PROPERTIES <ctest properties>...])
# One GoogleTest executable per module, registered with CTest (one CTest test
# per test case) and labelled with the module name. It links the shared test
# entry point, which gives every test process a fresh $VORTANA3D_HOME.
# PROPERTIES are added to every discovered test, e.g.
#   PROPERTIES FIXTURES_REQUIRED postgres
# for tests that need a server started by a CTest fixture.
# The executable is also run whole, once, as the CTest test <module>_tests_whole
# (labels <module> and "whole"): one process for every test case, which
# catches a test that leaves state behind for the next.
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
  add_test(NAME ${target}_whole COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target}_whole PROPERTIES TIMEOUT 900 ${ARG_PROPERTIES})
  set_property(TEST ${target}_whole APPEND PROPERTY LABELS ${module} whole)
endfunction()

# vortana_add_fuzzer(<name> SOURCES ... LIBS ... [SEEDS <folder>])
# A libFuzzer target, built only with VORTANA_FUZZ (clang), labelled "fuzz"
# under CTest, starting from the seed files of SEEDS when given; a crash,
# leak or sanitizer report fails the test. The runs themselves are registered
# by vortana_register_fuzz_runs() once every target is known, so that the
# whole fuzz step keeps one time budget however many targets there are.
function(vortana_add_fuzzer name)
  if(NOT VORTANA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(ARG_SEEDS)
    list(APPEND dirs ${ARG_SEEDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VORTANA_FUZZ_TARGETS ${name})
  set_property(GLOBAL PROPERTY VORTANA_FUZZ_DIRS_${name} "${dirs}")
endfunction()

# vortana_register_fuzz_runs()
# Registers one CTest run per fuzz target. The step has a total wall-clock
# budget (VORTANA_FUZZ_BUDGET seconds) for VORTANA_FUZZ_JOBS runs at a time:
# the targets run in ceil(targets / jobs) rounds, each round gets an equal
# share of the budget (less 3 s of start-up and exit per run), with
# VORTANA_FUZZ_MIN_SECONDS as the floor (the only
# case where the step can outgrow its budget: more rounds than budget / floor).
# A non-empty VORTANA_FUZZ_SECONDS overrides the share (long local runs).
# Everything libFuzzer writes (crash-, timeout-, leak-, oom-, slow-unit-
# files) goes to fuzz-artifacts/ in the build folder; each run works in its
# own folder under the build folder, never in the source tree.
function(vortana_register_fuzz_runs)
  if(NOT VORTANA_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VORTANA_FUZZ_TARGETS)
  list(LENGTH targets count)
  if(count EQUAL 0)
    return()
  endif()
  set(jobs ${VORTANA_FUZZ_JOBS})
  if(jobs LESS 1)
    set(jobs 1)
  endif()
  math(EXPR rounds "(${count} + ${jobs} - 1) / ${jobs}")
  if(NOT "${VORTANA_FUZZ_SECONDS}" STREQUAL "")
    set(seconds ${VORTANA_FUZZ_SECONDS})
  else()
    # Each run also spends a few seconds outside its fuzzing time (start-up,
    # replaying the seeds, the leak check at exit): 3 s a round are kept out
    # of the shares.
    math(EXPR seconds "(${VORTANA_FUZZ_BUDGET} - 3 * ${rounds}) / ${rounds}")
    if(seconds LESS VORTANA_FUZZ_MIN_SECONDS)
      set(seconds ${VORTANA_FUZZ_MIN_SECONDS})
    endif()
  endif()
  # One input taking longer than the run's whole share is a hang.
  set(unit_timeout ${seconds})
  if(unit_timeout LESS 10)
    set(unit_timeout 10)
  elseif(unit_timeout GREATER 120)
    set(unit_timeout 120)
  endif()
  math(EXPR test_timeout "${seconds} + ${unit_timeout} + 60")
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${artifacts})
  message(STATUS "Fuzz runs: ${count} targets, ${jobs} at a time, ${seconds} s each")
  foreach(name IN LISTS targets)
    get_property(dirs GLOBAL PROPERTY VORTANA_FUZZ_DIRS_${name})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME fuzz_${name}
             COMMAND ${name} -max_total_time=${seconds} -rss_limit_mb=2048 -timeout=${unit_timeout}
                     -artifact_prefix=${artifacts}/${name}- ${dirs}
             WORKING_DIRECTORY ${work})
    # The runtime's watch on dynamic thread-local blocks is off, as in the
    # test executables (its guess crashes the leak check; see
    # testsupport/TestMain.cpp).
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT ${test_timeout}
                         ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0;UBSAN_OPTIONS=halt_on_error=1")
  endforeach()
endfunction()

# vortana_version_record(<target>): the version record of a deliverable.
include(VortanaVersion)
