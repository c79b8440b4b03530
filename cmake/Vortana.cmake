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
