# Window test of the unreachable-server notice in the real program.
orvane_gui_script_test(gui_home_server_notice home_server_notice.py 600)
