# Benchmark of saving an activity folder against the git command line (a
# program to run by hand, never a test): build/gitsync_save_bench [FILES]
add_executable(gitsync_save_bench ${CMAKE_SOURCE_DIR}/bench/gitsync_save_bench.cpp)
target_link_libraries(gitsync_save_bench PRIVATE orvane_core)
