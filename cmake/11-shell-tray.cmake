# Tray icons for the WebKitGTK platform layer: the indicator library exports
# each icon as a StatusNotifierItem on the session bus. Only its headers are
# used at build time: the program opens the library with its first tray
# (src/shell/gtk/indicator_library.h), so that no start of the window loads it.
pkg_check_modules(AYATANA_INDICATOR REQUIRED ayatana-appindicator3-0.1)
target_include_directories(orvane_shell_gtk SYSTEM PRIVATE ${AYATANA_INDICATOR_INCLUDE_DIRS})
target_compile_options(orvane_shell_gtk PRIVATE ${AYATANA_INDICATOR_CFLAGS_OTHER})
target_link_libraries(orvane_shell_gtk PRIVATE ${CMAKE_DL_LIBS})
