# Fuzz harnesses: every fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput
# over one parser of outside input, with seeds in fuzz/corpus/<name>/.
#
# Normal build: each harness is linked with a small replay driver and CTest
# replays its seed folder (label fuzz), so seeds and kept findings are
# regression cases. With -DORVANE_FUZZ=ON each harness is linked with
# libFuzzer instead (scripts/fuzz.sh runs them), and the core library is
# built with coverage and the sanitizers (cmake/05-sanitize.cmake):
# - under clang, with -fsanitize=fuzzer;
# - under GCC (clang 14, Debian 12's, cannot compile this tree's C++23 against
#   GCC 12's library: it has no std::expected), with GCC's trace-pc and
#   trace-cmp coverage, fuzz/gcc_coverage.cpp turning trace-pc into
#   libFuzzer's counters (it is part of the core library there, so the unit
#   tests of such a folder link and run too), and the libFuzzer runtime of
#   Debian's clang package.
# In both, CTest's fuzz tests replay the seeds through the libFuzzer binaries
# (-runs=0), and the sanitizer run of scripts/test-all.sh uses such a folder
# for the unit tests, the replays and scripts/fuzz.sh's smoke run at once.
option(ORVANE_FUZZ "Link the fuzz harnesses with libFuzzer" OFF)
file(GLOB ORVANE_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
if(ORVANE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(orvane_core PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(orvane_readers PRIVATE -fsanitize=fuzzer-no-link)
elseif(ORVANE_FUZZ)
  file(GLOB ORVANE_LIBFUZZER /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  if(NOT ORVANE_LIBFUZZER)
    message(FATAL_ERROR "ORVANE_FUZZ needs libFuzzer's runtime: install Debian's clang (scripts/deps/fuzz.apt)")
  endif()
  list(GET ORVANE_LIBFUZZER -1 ORVANE_LIBFUZZER)
  set(ORVANE_GCC_COVERAGE -fsanitize-coverage=trace-pc,trace-cmp)
  target_compile_options(orvane_core PRIVATE ${ORVANE_GCC_COVERAGE})
  target_compile_options(orvane_readers PRIVATE ${ORVANE_GCC_COVERAGE})
  target_sources(orvane_core PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/gcc_coverage.cpp)
endif()
foreach(harness ${ORVANE_FUZZ_HARNESSES})
  get_filename_component(stem ${harness} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  if(ORVANE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(fuzz_${name} ${harness})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(ORVANE_FUZZ)
    add_executable(fuzz_${name} ${harness})
    target_compile_options(fuzz_${name} PRIVATE ${ORVANE_GCC_COVERAGE})
    # The core library comes first on the line: its __sanitizer_cov_trace_pc
    # (gcc_coverage.cpp's) is kept over the runtime's.
    target_link_options(fuzz_${name} PRIVATE -Wl,--allow-multiple-definition)
    target_link_libraries(fuzz_${name} PRIVATE orvane_readers orvane_core ${ORVANE_LIBFUZZER})
  else()
    add_executable(fuzz_${name} ${harness} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  # The harnesses of the document and workbook parsers call them in-process.
  target_link_libraries(fuzz_${name} PRIVATE orvane_readers orvane_core)
  if(ORVANE_FUZZ)
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} -runs=0 ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endforeach()
