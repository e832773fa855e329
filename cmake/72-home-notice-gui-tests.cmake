# Window test of the unreachable-server notice in the real program.
if(TARGET orvane_shell_gtk)
  add_test(NAME gui_home_server_notice COMMAND xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
           python3 ${CMAKE_SOURCE_DIR}/tests/gui/home_server_notice.py --program $<TARGET_FILE:orvane>
           --output ${CMAKE_SOURCE_DIR}/test-output)
  set_tests_properties(gui_home_server_notice PROPERTIES LABELS gui TIMEOUT 600 RESOURCE_LOCK gui_display)
endif()
