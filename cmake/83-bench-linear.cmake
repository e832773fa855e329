# Benchmark of list_files and apply_patch at a size and twice that size (a
# program to run by hand, never a test): build/linear_bench [ENTRIES] [FILES] [ROUNDS]
add_executable(linear_bench ${CMAKE_SOURCE_DIR}/bench/linear_bench.cpp)
target_link_libraries(linear_bench PRIVATE orvane_core)
