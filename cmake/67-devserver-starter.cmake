# The starter's real development server under the program's supervision
# (orvane-cmd with the bundled runtime: a real npm install, then Vite), after
# the starter tests' set-up, whose npm cache it copies.
add_test(NAME starter.devserver
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/starter/devserver.sh ${ORVANE_STARTER_WORK} $<TARGET_FILE:orvane-cmd>)
set_tests_properties(starter.devserver PROPERTIES
  LABELS starter FIXTURES_REQUIRED starter_app TIMEOUT 600)
