# Benchmark of list_files and the conversation store at a size and twice it
# (a program to run by hand, never a test): build/growth_bench [ENTRIES]
add_executable(growth_bench ${CMAKE_SOURCE_DIR}/bench/growth_bench.cpp)
target_link_libraries(growth_bench PRIVATE orvane_core)
