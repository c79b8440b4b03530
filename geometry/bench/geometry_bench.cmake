# Benchmarks of the geometry module (included from geometry/CMakeLists.txt when
# VORTANA_BUILD_BENCH is on). GEOS and gdal_viewshed are references only.
find_package(benchmark REQUIRED)
find_package(GEOS CONFIG REQUIRED)

add_executable(geometry_bench bench/GeometryBench.cpp)
target_include_directories(geometry_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench)
target_link_libraries(geometry_bench PRIVATE Qzlos Qzgeom qzlos_core common GEOS::geos_c benchmark::benchmark)

# Agreement of Qzlos_Visibility with gdal_viewshed on one synthetic terrain;
# prints the share of equal cells and where the two differ.
add_executable(geometry_viewshed_compare bench/ViewshedCompare.cpp)
target_include_directories(geometry_viewshed_compare PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench)
target_link_libraries(geometry_viewshed_compare PRIVATE Qzlos)
