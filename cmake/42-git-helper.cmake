# orvane-git: the repository helper. The program runs the steps of an
# activity's repository in a helper that lives with the activity folder
# (gitsync/confined.h), confined to that folder with Landlock and a bounded
# address space, with a time limit per step. The programs and the test binaries find it beside themselves (the
# test support library's dependency is in CMakeLists.txt).
file(GLOB ORVANE_GIT_HELPER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/git/*.cpp)
add_executable(orvane-git ${ORVANE_GIT_HELPER_SOURCES})
target_link_libraries(orvane-git PRIVATE orvane_core)
# Started once per activity folder and again after an idle minute: only the
# shared objects it calls load.
target_link_options(orvane-git PRIVATE -Wl,--as-needed)
