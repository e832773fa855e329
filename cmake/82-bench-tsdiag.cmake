# Benchmark of the TypeScript report from a warm language server against a
# cold one and against tsc (a program to run by hand, never a test):
# build/tsdiag_bench [TYPESCRIPT-FOLDER] [ROUNDS]
add_executable(tsdiag_bench ${CMAKE_SOURCE_DIR}/bench/tsdiag_bench.cpp)
target_link_libraries(tsdiag_bench PRIVATE orvane_core)
target_compile_definitions(tsdiag_bench PRIVATE
  ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
