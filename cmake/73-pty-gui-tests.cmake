# A terminal flooded with output in the real program: how much the program's
# memory grows in 20 s while the page keeps up. A memory figure, so it is run
# by hand (cmake --build build --target pty-flood-check), never as a test.
if(TARGET orvane_shell_gtk)
  add_custom_target(pty-flood-check
    COMMAND ${ORVANE_GUI_DISPLAY}
            python3 ${CMAKE_SOURCE_DIR}/tests/gui/pty_flood.py --program $<TARGET_FILE:orvane>
            --output ${CMAKE_SOURCE_DIR}/test-output
    DEPENDS orvane
    USES_TERMINAL)
endif()

# Pastes of 3 MB and 5 MB into the terminal of the real window: clicks and a
# Ctrl-D meanwhile, the refusal past the input bound.
orvane_gui_script_test(gui_terminal_paste terminal_paste.py 1500)
# The same as a student pastes: the program started by a link without
# automation, the text on the X clipboard, the keys and clicks to the window,
# what it draws read off the screen; the chat input too.
orvane_gui_script_test(gui_student_paste student_paste.py 1500)
