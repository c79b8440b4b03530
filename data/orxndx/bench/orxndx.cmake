# Benchmarks of the spatial index: R-tree and grid build and queries side by
# side with SQLite's R*Tree module (on disk) and an in-memory Boost.Geometry
# rtree as the lower bound.
find_package(benchmark REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost REQUIRED)
add_executable(orxndx_bench ${CMAKE_CURRENT_LIST_DIR}/SpatialIndexBench.cpp)
target_link_libraries(orxndx_bench PRIVATE Qzorxndx benchmark::benchmark SQLite::SQLite3 Boost::headers Threads::Threads)
