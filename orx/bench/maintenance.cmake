# The spatial-index rebuild commands beside the engines' bulk loaders
# (included from orx/CMakeLists.txt when benchmarks are built).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(orx_gdbmaint_bench ${CMAKE_CURRENT_LIST_DIR}/GeoDatabaseMaintenanceBench.cpp)
  target_link_libraries(orx_gdbmaint_bench PRIVATE Qzorx benchmark::benchmark)
endif()
