# Window test of the workspace view with a real activity: files dropped from
# another program, the starter's development server in the preview card and
# the terminal drawer. After the starter tests' set-up, whose npm cache it
# copies, so the real npm install needs no network.
orvane_gui_script_test(gui_workspace_view workspace_view.py 900
  ARGS --npm-cache ${ORVANE_STARTER_WORK}/npm-cache
  FIXTURES starter_app)
