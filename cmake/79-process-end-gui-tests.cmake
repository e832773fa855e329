# Window test of views whose web process ends: the page and the class site
# each load again as after a start, and a page that keeps ending shows why
# instead of loading again in a loop.
orvane_gui_script_test(gui_web_process_end web_process_end.py 900)
