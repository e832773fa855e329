# Window tests of the real program under Xvfb and a private D-Bus session:
# a start-and-quit run with a screenshot, and the program driven by
# WebKitWebDriver in automation mode. Screenshots and logs go to
# test-output/. One display at a time: they share a resource lock.
set(ORVANE_GUI_RUN xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
    python3 ${CMAKE_SOURCE_DIR}/tests/gui/run_gui_tests.py)
foreach(mode smoke webdriver)
  add_test(NAME gui_${mode}
           COMMAND ${ORVANE_GUI_RUN} ${mode} --program $<TARGET_FILE:orvane>
                   --output ${CMAKE_SOURCE_DIR}/test-output)
  set_tests_properties(gui_${mode} PROPERTIES LABELS gui TIMEOUT 300 RESOURCE_LOCK gui_display)
endforeach()
set(ORVANE_GUI_RUN_SCRIPT xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3)
# A window-test script of tests/gui/ (it takes --program and --output) as the
# CTest test NAME, under the same display lock.
function(orvane_gui_script_test name script timeout)
  if(TARGET orvane_shell_gtk)
    add_test(NAME ${name} COMMAND ${ORVANE_GUI_RUN_SCRIPT} ${CMAKE_SOURCE_DIR}/tests/gui/${script}
             --program $<TARGET_FILE:orvane> --output ${CMAKE_SOURCE_DIR}/test-output)
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${timeout} RESOURCE_LOCK gui_display)
  endif()
endfunction()
