# Benchmark of the model stream reader (an executable, never a test):
#   build/bench_sse_reader [megabytes]
add_executable(bench_sse_reader ${CMAKE_SOURCE_DIR}/bench/sse_reader_bench.cpp)
target_link_libraries(bench_sse_reader PRIVATE orvane_core)
