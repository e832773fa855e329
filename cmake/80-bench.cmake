# Benchmarks (bench/): programs run by hand, never tests.
# orvane_bench(NAME SOURCE LIBS…): the program NAME built from bench/SOURCE.
function(orvane_bench name source)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/bench/${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# Benchmark of the model stream reader (an executable, never a test):
#   build/bench_sse_reader [megabytes]
orvane_bench(bench_sse_reader sse_reader_bench.cpp orvane_core)

# Benchmark of the agent's file search against ripgrep (a program to run by
# hand, never a test): build/search_bench [FILES]
orvane_bench(search_bench search_bench.cpp orvane_core)

# Benchmark of saving an activity folder against the git command line (a
# program to run by hand, never a test): build/gitsync_save_bench [FILES] [ROUNDS]
orvane_bench(gitsync_save_bench gitsync_save_bench.cpp orvane_core)
add_dependencies(gitsync_save_bench orvane-git)

# Benchmark of the preview server against nginx and of its change stamp
# against find (a program to run by hand, never a test): build/preview_bench
orvane_bench(preview_bench preview_bench.cpp orvane_core)

# Benchmark of the TypeScript report from a warm language server against a
# cold one and against tsc (a program to run by hand, never a test):
# build/tsdiag_bench [TYPESCRIPT-FOLDER] [ROUNDS]
orvane_bench(tsdiag_bench tsdiag_bench.cpp orvane_core)
target_compile_definitions(tsdiag_bench PRIVATE
  ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")

# Benchmark of PDF text extraction against pdftotext (a program to run by
# hand, never a test): build/doctext_bench FILE.pdf [ROUNDS]
orvane_bench(doctext_bench doctext_bench.cpp orvane_readers)

# Benchmark of list_files and the conversation store at a size and twice it
# (a program to run by hand, never a test): build/growth_bench [ENTRIES]
orvane_bench(growth_bench growth_bench.cpp orvane_core)

# Benchmark of list_files and apply_patch at a size and twice that size (a
# program to run by hand, never a test): build/linear_bench [ENTRIES] [FILES] [ROUNDS]
orvane_bench(linear_bench linear_bench.cpp orvane_core)

# Benchmark of the conversation store's append against writing the same bytes
# (a program to run by hand, never a test): build/chat_store_bench [MESSAGES] [ROUNDS]
orvane_bench(chat_store_bench chat_store_bench.cpp orvane_core)

# The bare two-view window that bench/startup_bench.py starts alternately with
# the program to compare start-up time and memory (run by hand, never a
# test): python3 bench/startup_bench.py --build build
orvane_bench(startup_bare startup_bare.cpp PkgConfig::WEBKITGTK)

# Benchmark of packing a build against `tar -czf` (a program to run by hand,
# never a test): build/pack_bench [FILES]
orvane_bench(pack_bench pack_bench.cpp orvane_core)

# Benchmark of the update download against `curl` and `minisign -V` (a program
# to run by hand, never a test; needs minisign, curl and python3):
#   build/update_bench [MEBIBYTES]
orvane_bench(update_bench update_bench.cpp orvane_core)
target_compile_definitions(update_bench PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# Benchmark of starting a student command in its sandbox against the Landlock
# helper alone (a program to run by hand, never a test):
#   build/sandbox_bench [ROUNDS]
orvane_bench(sandbox_bench sandbox_bench.cpp orvane_core)
add_dependencies(sandbox_bench orvane-confine)

# Benchmark of mediating a student command's sockets against a baseline
# orvane-confine (a program to run by hand, never a test):
#   build/sockets_bench BASELINE-ORVANE-CONFINE [ROUNDS]
orvane_bench(sockets_bench sockets_bench.cpp orvane_core)
add_dependencies(sockets_bench orvane-confine)
target_compile_definitions(sockets_bench PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
