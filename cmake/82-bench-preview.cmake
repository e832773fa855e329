# Benchmark of the preview server against nginx and of its change stamp
# against find (a program to run by hand, never a test): build/preview_bench
add_executable(preview_bench ${CMAKE_SOURCE_DIR}/bench/preview_bench.cpp)
target_link_libraries(preview_bench PRIVATE orvane_core)
