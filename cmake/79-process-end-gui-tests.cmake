# Window test of views whose web process ends: the page and the class site
# each load again as after a start, and a page that keeps ending shows why
# instead of loading again in a loop.
orvane_gui_script_test(gui_web_process_end web_process_end.py 900)
# After the page's web process ends: the terminals of the old page end with
# it (the student is told), and a web process that dies at once neither ends
# the program nor, once the view shows why, starts another on its own; and
# where bwrap cannot make a sandbox the window opens all the same.
orvane_gui_script_test(gui_web_process_restart web_process_restart.py 900)
