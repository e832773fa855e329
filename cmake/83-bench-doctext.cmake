# Benchmark of PDF text extraction against pdftotext (a program to run by
# hand, never a test): build/doctext_bench FILE.pdf [ROUNDS]
add_executable(doctext_bench ${CMAKE_SOURCE_DIR}/bench/doctext_bench.cpp)
target_link_libraries(doctext_bench PRIVATE orvane_readers)
