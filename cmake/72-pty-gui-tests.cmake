# Window test of a terminal flooded with output in the real program: the
# program's memory stays bounded while the page keeps up.
if(TARGET orvane_shell_gtk)
  add_test(NAME gui_pty_flood COMMAND xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
           python3 ${CMAKE_SOURCE_DIR}/tests/gui/pty_flood.py --program $<TARGET_FILE:orvane>
           --output ${CMAKE_SOURCE_DIR}/test-output)
  set_tests_properties(gui_pty_flood PROPERTIES LABELS gui TIMEOUT 600 RESOURCE_LOCK gui_display)
endif()
