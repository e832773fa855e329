# orvane-read: the document and workbook reader program. The core runs it once
# per read (links/document_reader.h) with a time limit, in a process group of
# its own, and the program, orvane-cmd and the tests look for it beside
# themselves; so every program that reads documents depends on it being built.
# It alone links poppler-cpp, libzip and libgsf (through orvane_readers); the
# layer test checks that the window program does not.
add_executable(orvane-read ${CMAKE_SOURCE_DIR}/src/read/main.cpp)
target_link_libraries(orvane-read PRIVATE orvane_readers orvane_core)
# Started for every read: only the shared objects it calls are loaded.
target_link_options(orvane-read PRIVATE -Wl,--as-needed)

# The layer tests read what the programs link (tests/unit/layers/linking_test.cpp).
# Not in a sanitizer or fuzz build, which builds no window program.
function(orvane_linking_test_needs_programs)
  if(TARGET test_layers AND NOT ORVANE_SANITIZE AND NOT ORVANE_FUZZ)
    add_dependencies(test_layers orvane orvane-cmd orvane-read)
  endif()
endfunction()
cmake_language(DEFER CALL orvane_linking_test_needs_programs)
