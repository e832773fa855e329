# Window test of a student's requests to the AI coding agent, end to end: the
# activity opened from the class site, a request that writes a file, Undo,
# steering and Stop, Plan mode, and the conversation after a restart.
orvane_gui_script_test(gui_student_request student_request.py 600)
