# Benchmark of the agent's file search against ripgrep (a program to run by
# hand, never a test): build/search_bench [FILES]
add_executable(search_bench ${CMAKE_SOURCE_DIR}/bench/search_bench.cpp)
target_link_libraries(search_bench PRIVATE orvane_core)
