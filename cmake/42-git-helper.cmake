# orvane-git: the repository helper. The program runs each step of an
# activity's repository in a run of it (gitsync/confined.h), confined to the
# activity folder with Landlock and a bounded address space, with a time
# limit. The programs and the test binaries find it beside themselves (the
# test support library's dependency is in CMakeLists.txt).
file(GLOB ORVANE_GIT_HELPER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/git/*.cpp)
add_executable(orvane-git ${ORVANE_GIT_HELPER_SOURCES})
target_link_libraries(orvane-git PRIVATE orvane_core)
# Started for every step: only the shared objects it calls load.
target_link_options(orvane-git PRIVATE -Wl,--as-needed)
