# Window tests of the real program under Xvfb and a private D-Bus session,
# driven by WebKitWebDriver in automation mode (tests/gui/, Python).
# Screenshots and logs go to test-output/. One display at a time: they share
# a resource lock.
set(ORVANE_GUI_DISPLAY xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --)

# orvane_gui_script_test(NAME SCRIPT TIMEOUT [ARGS …] [FIXTURES …] [LABELS …]):
# the window-test script tests/gui/SCRIPT, run with --program and --output
# (and ARGS), as the CTest test NAME (label gui and LABELS) under the display
# lock. FIXTURES are CTest fixtures the test needs set up first.
function(orvane_gui_script_test name script timeout)
  cmake_parse_arguments(PARSE_ARGV 3 gui "" "" "ARGS;FIXTURES;LABELS")
  if(NOT TARGET orvane_shell_gtk)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${ORVANE_GUI_DISPLAY} python3 ${CMAKE_SOURCE_DIR}/tests/gui/${script}
                   ${gui_ARGS} --program $<TARGET_FILE:orvane> --output ${CMAKE_SOURCE_DIR}/test-output)
  set(labels gui ${gui_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} RESOURCE_LOCK gui_display)
  if(gui_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${gui_FIXTURES}")
  endif()
endfunction()

# A start-and-quit run with a screenshot, and the program driven through both
# web views.
orvane_gui_script_test(gui_smoke run_gui_tests.py 300 ARGS smoke)
orvane_gui_script_test(gui_webdriver run_gui_tests.py 300 ARGS webdriver)
# Page calls answered after the web engine has let its script context go,
# and the calls after them.
orvane_gui_script_test(gui_late_answer late_answer.py 400)
# The embedded page in the window: its assets, the workspace tab, and forms
# that must not navigate away.
orvane_gui_script_test(page_window page_window.py 300 LABELS browser)
