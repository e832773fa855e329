# Window test of the class site and activity links in the real program.
orvane_gui_script_test(gui_home_links home_links.py 600)
# Keys typed right after an activity opens from the class site reach the chat box.
orvane_gui_script_test(gui_open_focus open_focus.py 600)
