# Shapefile reading side by side with shapelib's SHPReadObject loop
# (included from orx/CMakeLists.txt when benchmarks are built).
find_package(benchmark QUIET)
find_library(SHAPELIB_LIBRARY shp)
find_path(SHAPELIB_INCLUDE shapefil.h)
if(benchmark_FOUND AND SHAPELIB_LIBRARY AND SHAPELIB_INCLUDE)
  add_executable(orx_bench ${CMAKE_CURRENT_LIST_DIR}/ShapefileBench.cpp)
  target_include_directories(orx_bench SYSTEM PRIVATE ${SHAPELIB_INCLUDE})
  target_link_libraries(orx_bench PRIVATE Qzorx benchmark::benchmark ${SHAPELIB_LIBRARY})
else()
  message(STATUS "orx_bench skipped: Google Benchmark or shapelib not found")
endif()

# The GeoDatabase reader on an SQLite file, with ogrinfo over a GeoPackage of
# the same features as the reference.
if(benchmark_FOUND)
  add_executable(orx_gdb_bench ${CMAKE_CURRENT_LIST_DIR}/GeoDatabaseBench.cpp)
  target_link_libraries(orx_gdb_bench PRIVATE Qzorx benchmark::benchmark)
endif()

# The GeoDatabase writer loading 100,000 polygons, beside ogr2ogr.
if(benchmark_FOUND)
  add_executable(orx_gdbwriter_bench ${CMAKE_CURRENT_LIST_DIR}/GeoDatabaseWriterBench.cpp)
  target_link_libraries(orx_gdbwriter_bench PRIVATE Qzorx benchmark::benchmark)
endif()
