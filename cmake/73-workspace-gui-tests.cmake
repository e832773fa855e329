# Window test of the workspace view with a real activity: files dropped from
# another program, the starter's development server in the preview card and
# the terminal drawer. After the starter tests' set-up, whose npm cache it
# copies, so the real npm install needs no network.
if(TARGET orvane_shell_gtk)
  add_test(NAME gui_workspace_view COMMAND xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
           python3 ${CMAKE_SOURCE_DIR}/tests/gui/workspace_view.py --program $<TARGET_FILE:orvane>
           --npm-cache ${ORVANE_STARTER_WORK}/npm-cache --output ${CMAKE_SOURCE_DIR}/test-output)
  set_tests_properties(gui_workspace_view PROPERTIES
    LABELS gui TIMEOUT 900 RESOURCE_LOCK gui_display FIXTURES_REQUIRED starter_app)
endif()
