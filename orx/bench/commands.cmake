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

# SQL_FC_Group's reading phase (hash look-up beside a linear search of the
# buffers) and ANT2SQL's two passes over a large annotation file.
if(benchmark_FOUND)
  add_executable(orx_gridloaders_bench ${CMAKE_CURRENT_LIST_DIR}/GridLoadersBench.cpp)
  target_include_directories(orx_gridloaders_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../commands)
  target_link_libraries(orx_gridloaders_bench PRIVATE Qzorx benchmark::benchmark)
endif()
