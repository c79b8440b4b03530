# Helpers shared by every module's CMakeLists.txt.

# vortana_add_tests(<module> SOURCES ... LIBS ...)
# One GoogleTest executable per module, registered with CTest and labelled
# with the module name.
function(vortana_add_tests module)
  if(NOT VORTANA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  set(target ${module}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vortana_test_main GTest::gtest Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${module} ENVIRONMENT "${ARG_ENV}"
    DISCOVERY_TIMEOUT 60)
endfunction()

find_package(Threads REQUIRED)
