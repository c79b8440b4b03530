# Completion filter and sort per keystroke, side by side with QCompleter.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(widgets_bench ${CMAKE_CURRENT_LIST_DIR}/CompletionBench.cpp)
  target_link_libraries(widgets_bench PRIVATE widgets widgets_core benchmark::benchmark)
endif()
