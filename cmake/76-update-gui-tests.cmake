# Window test of the update loop's first check in the real program.
orvane_gui_script_test(gui_update_check update_check.py 300)
