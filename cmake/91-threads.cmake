# The lock rules the headers state, checked: clang's thread-safety analysis
# over every unit of src/ that includes util/mutex.h (the state objects and
# what uses them), syntax-only with the build's own flags, three at a time
# (scripts/check-threads.py). The program stays a GCC build; Debian 12's
# clang 14 cannot read this tree, so the check names clang 16
# (scripts/deps/threads.apt). Label threads.
find_program(ORVANE_THREADS_CLANG NAMES clang++-16)
if(ORVANE_THREADS_CLANG)
  add_test(NAME thread_safety
           COMMAND ${ORVANE_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/check-threads.py ${CMAKE_BINARY_DIR}
                   ${ORVANE_THREADS_CLANG} 3)
else()
  add_test(NAME thread_safety
           COMMAND ${CMAKE_COMMAND} -E echo "thread_safety: clang++-16 not found (scripts/install-deps.sh installs it)")
  set_tests_properties(thread_safety PROPERTIES WILL_FAIL TRUE)
endif()
# About six minutes of compiling on a quiet machine; a busy one (other
# builds, the rest of the suite beside it) can take several times that, and
# a check that only compiles has nothing to wait for but the processor.
set_tests_properties(thread_safety PROPERTIES LABELS threads PROCESSORS 3 TIMEOUT 2400)
