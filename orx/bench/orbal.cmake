# Native set screen searches next to the fast shapefile reader (included from
# orx/CMakeLists.txt when benchmarks are built).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(orbal_bench ${CMAKE_CURRENT_LIST_DIR}/OrbalBench.cpp)
  target_link_libraries(orbal_bench PRIVATE Qzorx benchmark::benchmark)
else()
  message(STATUS "orbal_bench skipped: Google Benchmark not found")
endif()
