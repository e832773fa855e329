# Fuzz harnesses: every fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput
# over one parser of outside input, with seeds in fuzz/corpus/<name>/.
#
# Normal build: each harness is linked with a small replay driver and CTest
# replays its seed folder (label fuzz), so seeds and kept findings are
# regression cases. With -DORVANE_FUZZ=ON and clang as the compiler, each
# harness is linked with libFuzzer instead (scripts/fuzz.sh runs them).
option(ORVANE_FUZZ "Link the fuzz harnesses with libFuzzer (clang only)" OFF)
file(GLOB ORVANE_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(harness ${ORVANE_FUZZ_HARNESSES})
  get_filename_component(stem ${harness} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  if(ORVANE_FUZZ)
    add_executable(fuzz_${name} ${harness})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${harness} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  target_link_libraries(fuzz_${name} PRIVATE orvane_core)
endforeach()
