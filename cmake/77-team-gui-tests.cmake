# Window test of an activity in team mode against the test class server's
# team routes: the leader's badges, a message sent as the team's order, and
# the follower's view once another device holds the lease.
orvane_gui_script_test(gui_team_window team_window.py 600)
