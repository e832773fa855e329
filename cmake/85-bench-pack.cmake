# Benchmark of packing a build against `tar -czf` (a program to run by hand,
# never a test): build/pack_bench [FILES]
add_executable(pack_bench ${CMAKE_SOURCE_DIR}/bench/pack_bench.cpp)
target_link_libraries(pack_bench PRIVATE orvane_core)
