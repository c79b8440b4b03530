# libFuzzer target for the fast shapefile reader (Clang only). Include it from
# fuzz/CMakeLists.txt after the orx module has been added:
#   include(${CMAKE_CURRENT_LIST_DIR}/shapefile.cmake)
# The reader's sources are compiled into the target with the fuzzer's
# coverage; run it bounded, e.g.
#   fuzz_shapefile_reader -max_total_time=60 -max_len=65536 corpus/
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "fuzz_shapefile_reader skipped: libFuzzer needs Clang")
  return()
endif()
set(orx_dir ${PROJECT_SOURCE_DIR}/orx)
add_executable(fuzz_shapefile_reader
  ${CMAKE_CURRENT_LIST_DIR}/ShapefileReaderFuzz.cpp
  ${orx_dir}/ShapeReaderFast.cpp ${orx_dir}/ShapeReaderFastAttributes.cpp ${orx_dir}/OrbalDatasetSource.cpp
  ${orx_dir}/ShapeFile.cpp ${orx_dir}/FeatureCache.cpp ${orx_dir}/RecordingDC.cpp)
target_include_directories(fuzz_shapefile_reader PRIVATE ${orx_dir})
target_compile_options(fuzz_shapefile_reader PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_shapefile_reader PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_shapefile_reader PRIVATE common platform qzclip)
