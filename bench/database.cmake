# Database layer benchmarks (included from common/CMakeLists.txt): recordset
# scans beside the sqlite3 and psql tools, and the gateway's OpenSQL.
find_package(benchmark REQUIRED)
add_executable(bench_database ${CMAKE_CURRENT_LIST_DIR}/DatabaseBench.cpp)
target_compile_definitions(bench_database PRIVATE VORTANA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(bench_database PRIVATE common testsupport SQLite::SQLite3 benchmark::benchmark)
