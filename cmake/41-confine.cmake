# orvane-confine: the exec helper every student command starts through
# (runtime/student_shell.h): it confines itself with Landlock, then runs the
# command. The programs and the test binaries find it beside themselves, so
# everything that starts student commands depends on it being built (the test
# support library's dependency is in CMakeLists.txt, where that library is made).
file(GLOB ORVANE_CONFINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/confine/*.cpp)
add_executable(orvane-confine ${ORVANE_CONFINE_SOURCES})
target_link_libraries(orvane-confine PRIVATE orvane_core)
# Started for every student command, and forked by its watch: only the C
# library is loaded at start (the C++ runtime is linked in, so no loading
# and relocating of libstdc++ at every command, and fewer mappings to copy at
# the watch's fork). A sanitizer build keeps the shared runtime its
# sanitizers expect.
target_link_options(orvane-confine PRIVATE -Wl,--as-needed)
if(NOT (ORVANE_SANITIZE OR ORVANE_FUZZ))
  target_link_options(orvane-confine PRIVATE -static-libstdc++ -static-libgcc)
endif()
