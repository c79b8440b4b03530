# Viewer reader benchmarks (included from viewer/CMakeLists.txt): the ini
# reader beside GLib's key-file parser on the same text, the compact tiled-TIN
# reader, and the worker-thread hand-off beside a plain condition variable.
find_package(benchmark QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(VIEWER_BENCH_GLIB QUIET IMPORTED_TARGET glib-2.0)
endif()
if(benchmark_FOUND AND VIEWER_BENCH_GLIB_FOUND)
  add_executable(viewer_readers_bench ${CMAKE_CURRENT_LIST_DIR}/viewer/ReadersBench.cpp)
  target_link_libraries(viewer_readers_bench PRIVATE viewer_static benchmark::benchmark PkgConfig::VIEWER_BENCH_GLIB)
else()
  message(STATUS "viewer_readers_bench skipped: Google Benchmark or GLib not found")
endif()
