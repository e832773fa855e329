# The program takes its platform from the WebKitGTK layer. A build without
# that layer still links: the program then reports at start-up that it has no
# window system layer (the self-test works either way).
if(NOT TARGET orvane_shell_gtk)
  target_sources(orvane PRIVATE ${CMAKE_SOURCE_DIR}/cmake/no-platform-shell.cpp)
endif()
