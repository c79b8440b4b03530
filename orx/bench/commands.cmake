# The file conversions of the commands next to ogr2ogr (included from
# orx/CMakeLists.txt when benchmarks are built).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(orx_commands_bench ${CMAKE_CURRENT_LIST_DIR}/CommandsBench.cpp)
  target_link_libraries(orx_commands_bench PRIVATE Qzorx benchmark::benchmark)
endif()

# The conversions into GeoDatabases next to ogr2ogr with the same
# transaction sizes, and the cost of one commit with its reopening.
if(benchmark_FOUND)
  add_executable(orx_gdbcommands_bench ${CMAKE_CURRENT_LIST_DIR}/GeoDatabaseCommandsBench.cpp)
  target_link_libraries(orx_gdbcommands_bench PRIVATE Qzorx benchmark::benchmark)
endif()
