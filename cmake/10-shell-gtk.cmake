# The WebKitGTK platform layer: its own library, linked only into the program.
# The backend library and the tests never see GTK or WebKit.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
file(GLOB_RECURSE ORVANE_SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_library(orvane_shell_gtk STATIC ${ORVANE_SHELL_GTK_SOURCES})
target_link_libraries(orvane_shell_gtk PUBLIC orvane_core PRIVATE PkgConfig::WEBKITGTK)
