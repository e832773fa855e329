# Window test of one team on two devices, end to end: two program instances
# against one test class server, an order sent by the follower and run by the
# leader, the follower's deploy with a real install, and the revert.
orvane_gui_script_test(gui_team_two_devices team_two_devices.py 1200)
