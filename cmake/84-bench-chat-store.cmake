# Benchmark of the conversation store's append against writing the same bytes
# (a program to run by hand, never a test): build/chat_store_bench [MESSAGES] [ROUNDS]
add_executable(chat_store_bench ${CMAKE_SOURCE_DIR}/bench/chat_store_bench.cpp)
target_link_libraries(chat_store_bench PRIVATE orvane_core)
