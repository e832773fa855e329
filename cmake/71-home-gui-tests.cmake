# Window test of the class site and activity links in the real program.
orvane_gui_script_test(gui_home_links home_links.py 600)
