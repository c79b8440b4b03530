# Terrain library benchmarks (included from tin/CMakeLists.txt). CGAL is the
# side-by-side reference for point location and is used here only.
find_package(benchmark QUIET)
find_package(CGAL QUIET)
if(benchmark_FOUND AND CGAL_FOUND)
  add_executable(tin_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinBench.cpp)
  target_link_libraries(tin_bench PRIVATE Qztin2 benchmark::benchmark CGAL::CGAL)
  # CGAL's headers are not ours: keep their warnings out of the build log.
  get_target_property(cgal_includes CGAL::CGAL INTERFACE_INCLUDE_DIRECTORIES)
  if(cgal_includes)
    target_include_directories(tin_bench SYSTEM PRIVATE ${cgal_includes})
  endif()
else()
  message(STATUS "tin_bench skipped: Google Benchmark or CGAL not found")
endif()

# Strips of whole meshes: consolidation and joining (CGAL makes a Delaunay
# test mesh).
if(benchmark_FOUND AND CGAL_FOUND)
  add_executable(strip_bench ${CMAKE_CURRENT_LIST_DIR}/tin/StripBench.cpp)
  target_link_libraries(strip_bench PRIVATE Qztin2 benchmark::benchmark CGAL::CGAL)
  if(cgal_includes)
    target_include_directories(strip_bench SYSTEM PRIVATE ${cgal_includes})
  endif()
endif()

# The builder: TIN from points and breakline insertion against CGAL.
if(benchmark_FOUND AND CGAL_FOUND)
  add_executable(tin_builder_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinBuilderBench.cpp)
  target_link_libraries(tin_builder_bench PRIVATE Qztin2 benchmark::benchmark CGAL::CGAL)
  if(cgal_includes)
    target_include_directories(tin_builder_bench SYSTEM PRIVATE ${cgal_includes})
  endif()
endif()

# Terrain input: point file splits (side by side with gdal_translate when
# installed) and the distribution of points over elements.
if(benchmark_FOUND)
  add_executable(tin_input_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinInputBench.cpp)
  target_link_libraries(tin_input_bench PRIVATE Qztin2 benchmark::benchmark)
endif()

# Model creation from points against CGAL, and the simplified levels.
if(benchmark_FOUND AND CGAL_FOUND)
  add_executable(tin_create_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinCreateBench.cpp)
  target_link_libraries(tin_create_bench PRIVATE Qztin2 benchmark::benchmark CGAL::CGAL)
  if(cgal_includes)
    target_include_directories(tin_create_bench SYSTEM PRIVATE ${cgal_includes})
  endif()
endif()

# The terrain calculator: height sampling, the raster kernels with their
# saves side by side with gdaldem, volume differences.
if(benchmark_FOUND)
  add_executable(tin_calculator_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinCalculatorBench.cpp)
  target_link_libraries(tin_calculator_bench PRIVATE Qztin2 benchmark::benchmark GTest::gtest)
  target_include_directories(tin_calculator_bench PRIVATE ${PROJECT_SOURCE_DIR}/tin/tests)
endif()

# Shapefile exports of a 2,000,000-triangle model beside a shapelib loop
# and gdal_contour.
if(benchmark_FOUND)
  find_library(TIN_EXPORT_BENCH_SHP shp)
  if(TIN_EXPORT_BENCH_SHP)
    add_executable(tin_export_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinExportBench.cpp)
    target_link_libraries(tin_export_bench PRIVATE Qztin2 benchmark::benchmark GTest::gtest ${TIN_EXPORT_BENCH_SHP})
    target_include_directories(tin_export_bench PRIVATE ${PROJECT_SOURCE_DIR}/tin/tests)
  endif()
endif()

# The graphics generator: polygon triangulation against CGAL's constrained
# Delaunay triangulation with the inside marked.
if(benchmark_FOUND AND CGAL_FOUND)
  add_executable(tin_generator_bench ${CMAKE_CURRENT_LIST_DIR}/tin/GeneratorBench.cpp)
  target_link_libraries(tin_generator_bench PRIVATE Qztin2 qztri benchmark::benchmark CGAL::CGAL GTest::gtest)
  target_include_directories(tin_generator_bench PRIVATE ${PROJECT_SOURCE_DIR}/tin/tests)
  if(cgal_includes)
    target_include_directories(tin_generator_bench SYSTEM PRIVATE ${cgal_includes})
  endif()
endif()

# Cutting 1,000 building outlines and footprints into a 1,000,000-point
# model, one level per run.
if(benchmark_FOUND)
  add_executable(tin_intersect_bench ${CMAKE_CURRENT_LIST_DIR}/tin/TinIntersectBench.cpp)
  target_link_libraries(tin_intersect_bench PRIVATE Qztin2 benchmark::benchmark)
endif()
