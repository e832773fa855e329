# Tests of the starter app itself, with Node.js 22: the dev server, the build
# and the built server, the database, the AI module, and the page in headless
# Chromium. One set-up test writes the starter and installs its packages once
# (kept between runs while the lock file is unchanged) with `orvane-cmd
# starter`; every test then works on a copy of it.

set(ORVANE_STARTER_WORK ${CMAKE_BINARY_DIR}/starter-test)
add_test(NAME starter.prepare
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/starter/prepare.sh ${ORVANE_STARTER_WORK} $<TARGET_FILE:orvane-cmd>)
set_tests_properties(starter.prepare PROPERTIES
  LABELS starter FIXTURES_SETUP starter_app TIMEOUT 900)

foreach(suite dev build database ai page)
  add_test(NAME starter.${suite}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/starter/run.sh ${ORVANE_STARTER_WORK}
            ${CMAKE_SOURCE_DIR}/tests/starter/${suite}.test.mjs)
  set_tests_properties(starter.${suite} PROPERTIES
    LABELS starter FIXTURES_REQUIRED starter_app TIMEOUT 900)
endforeach()
