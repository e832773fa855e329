# Tests of the test class server (tests/classroom/, Python standard library).
# Recorded streams come from the shared folder beside the clone unless
# ORVANE_SHARED_DIR names another; the one case that needs them skips without.
find_program(ORVANE_PYTHON3 NAMES python3.11 python3 REQUIRED)
add_test(NAME classroom_server
  COMMAND ${ORVANE_PYTHON3} -B -m unittest -v test_server
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/classroom)
set_tests_properties(classroom_server PROPERTIES LABELS classroom TIMEOUT 300
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
