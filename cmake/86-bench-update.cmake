# Benchmark of the update download against `curl` and `minisign -V` (a program
# to run by hand, never a test; needs minisign, curl and python3):
#   build/update_bench [MEBIBYTES]
add_executable(update_bench ${CMAKE_SOURCE_DIR}/bench/update_bench.cpp)
target_link_libraries(update_bench PRIVATE orvane_core)
target_compile_definitions(update_bench PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
