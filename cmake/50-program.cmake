# The program and the headless command harness.
add_executable(orvane ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(orvane PRIVATE orvane_core orvane_shell_gtk)

file(GLOB ORVANE_CMD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/cmd/*.cpp)
add_executable(orvane-cmd ${ORVANE_CMD_SOURCES})
target_link_libraries(orvane-cmd PRIVATE orvane_core)
# Both read documents through orvane-read, found beside them.
add_dependencies(orvane orvane-read)
add_dependencies(orvane-cmd orvane-read)
# Both start student commands through orvane-confine, found beside them.
add_dependencies(orvane orvane-confine)
add_dependencies(orvane-cmd orvane-confine)
# Both run the activity's repository steps through orvane-git, found beside them.
add_dependencies(orvane orvane-git)
add_dependencies(orvane-cmd orvane-git)
