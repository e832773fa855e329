# Sanitizer build (-DORVANE_SANITIZE=ON): AddressSanitizer and
# UndefinedBehaviorSanitizer over the core library and everything linked on it
# (orvane-cmd, the unit tests, the fuzz harnesses). Undefined behaviour stops
# the program like a memory fault does, so no test can pass over a finding.
# scripts/test-all.sh runs the unit tests in such a build (build-sanitize)
# after the normal run; scripts/fuzz.sh turns it on for the fuzz build.
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ORVANE_SANITIZE OR ORVANE_FUZZ)
  set(ORVANE_SANITIZE_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The code under test (the core, orvane-cmd, the harnesses) at -O1 whatever
  # the build type: instrumented code at -O0 runs several times slower, and
  # -O1 compiles little slower. -g1 (line tables only) keeps file and line in
  # the reports' stack traces at a fraction of full debug information's cost.
  # The tests' own files, the bulk of the compile, at -O0 without debug
  # information: about a third less compile time each.
  set(ORVANE_SANITIZE_CODEGEN -O1 -g1 CACHE STRING "Optimisation and debug information of a sanitizer or fuzz build")
  set(ORVANE_SANITIZE_TEST_CODEGEN -O0 -g0 CACHE STRING "The same for the unit tests' own files")
  # Unity build: most of an instrumented compile goes into the headers every
  # file re-reads (the standard library, nlohmann/json, GoogleTest) and the
  # templates of theirs it instantiates and instruments again; compiling a
  # folder's files as one unit does that once per batch.
  set(ORVANE_SANITIZE_UNITY ON CACHE BOOL "Compile a sanitizer or fuzz build's core and tests in batches (unity build)")
  set(ORVANE_SANITIZE_UNITY_BATCH 16 CACHE STRING "Files per batch of the core in that unity build")
  # Files that define a file-local name another file of their batch defines
  # too (both in anonymous namespaces, harmless apart), or a namespace that
  # hides another file's, compile on their own.
  # A new such clash shows as a "redefinition of" error in this build only:
  # give one of the two a distinct name or list its file here. So do files
  # that must stay out of binaries that do not ask for them (the program's
  # start-up needs the window layer, which only the program links).
  set(ORVANE_UNITY_APART
    src/lib/run_program.cpp
    src/agent/tools/search.cpp
    src/read/xlsb.cpp
    src/read/xlsx.cpp
    src/template/title.cpp
    tests/unit/agent/compaction_test.cpp
    tests/unit/agent/orvane_cmd_test.cpp
    tests/unit/agent/repairs_test.cpp
    tests/unit/doctext/orvane_cmd_test.cpp
    tests/unit/gitsync/orvane_cmd_test.cpp
    tests/unit/home/server_test.cpp
    tests/unit/links/sheet_test.cpp
    tests/unit/runtime/student_git_test.cpp)
  if(ORVANE_SANITIZE_UNITY)
    set_target_properties(orvane_core PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_SANITIZE_UNITY_BATCH})
    list(TRANSFORM ORVANE_UNITY_APART PREPEND ${CMAKE_SOURCE_DIR}/)
    set_source_files_properties(${ORVANE_UNITY_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set_target_properties(orvane_readers PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_SANITIZE_UNITY_BATCH})
  endif()
  target_compile_options(orvane_core PUBLIC ${ORVANE_SANITIZE_FLAGS})
  target_compile_options(orvane_core PRIVATE ${ORVANE_SANITIZE_CODEGEN})
  # The parsers (orvane_readers, which gets the flags above from the core)
  # are optimised like the code under test.
  target_compile_options(orvane_readers PRIVATE ${ORVANE_SANITIZE_CODEGEN})
  target_link_options(orvane_core PUBLIC ${ORVANE_SANITIZE_FLAGS})
endif()

# `unit-checks`: only what the C++ unit tests and the fuzz replays need
# (their binaries and orvane-cmd), so the sanitizer run builds neither the
# program's window nor anything else it does not run.
function(orvane_unit_checks_target)
  add_custom_target(unit-checks)
  file(GLOB test_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/unit/*)
  file(GLOB harnesses ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  set(targets orvane-cmd orvane-read orvane-confine orvane-git orvane_test_support)
  foreach(dir ${test_dirs})
    get_filename_component(module ${dir} NAME)
    list(APPEND targets test_${module})
  endforeach()
  foreach(harness ${harnesses})
    get_filename_component(stem ${harness} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${stem})
    list(APPEND targets fuzz_${name})
  endforeach()
  foreach(target ${targets})
    if(NOT TARGET ${target})
      continue()
    endif()
    add_dependencies(unit-checks ${target})
    if(ORVANE_SANITIZE OR ORVANE_FUZZ)
      if(target MATCHES "^test_" OR target STREQUAL "orvane_test_support")
        target_compile_options(${target} PRIVATE ${ORVANE_SANITIZE_TEST_CODEGEN})
        # A test binary's files as one unit (0: no batch limit).
        if(ORVANE_SANITIZE_UNITY)
          set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
        endif()
      else()
        target_compile_options(${target} PRIVATE ${ORVANE_SANITIZE_CODEGEN})
        if(ORVANE_SANITIZE_UNITY AND target MATCHES "^orvane-(cmd|read)$")
          set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_SANITIZE_UNITY_BATCH})
        endif()
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL orvane_unit_checks_target)
