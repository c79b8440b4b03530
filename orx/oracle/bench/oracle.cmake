# Fetching and decoding polygons through ObjectCursor on the PostGIS
# stand-in, beside ogrinfo reading the same rows in PostGIS's own form
# (included from orx/oracle/CMakeLists.txt when benchmarks are built).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(orx_oracle_bench ${CMAKE_CURRENT_LIST_DIR}/OracleBench.cpp)
  target_link_libraries(orx_oracle_bench PRIVATE Qzorx benchmark::benchmark PkgConfig::LIBPQ)
  add_dependencies(orx_oracle_bench Qzpgoci)
  target_compile_definitions(orx_oracle_bench PRIVATE VORTANA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             QZPGOCI_PATH="$<TARGET_FILE:Qzpgoci>")
endif()

# Writing: the bulk loader's data file and the writer's inserts, beside
# ogr2ogr writing the same features.
if(benchmark_FOUND)
  add_executable(orx_oracle_write_bench ${CMAKE_CURRENT_LIST_DIR}/OracleWriteBench.cpp)
  target_link_libraries(orx_oracle_write_bench PRIVATE Qzorx benchmark::benchmark PkgConfig::LIBPQ)
  add_dependencies(orx_oracle_write_bench Qzpgoci)
  target_compile_definitions(orx_oracle_write_bench PRIVATE VORTANA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             QZPGOCI_PATH="$<TARGET_FILE:Qzpgoci>")
endif()
