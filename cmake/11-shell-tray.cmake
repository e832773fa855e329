# Tray icons for the WebKitGTK platform layer: the indicator library exports
# each icon as a StatusNotifierItem on the session bus.
pkg_check_modules(AYATANA_INDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(orvane_shell_gtk PRIVATE PkgConfig::AYATANA_INDICATOR)
