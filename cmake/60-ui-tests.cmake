# Tests of the page: node --test on the pure helpers (label "page") and the
# browser tests in headless Debian chromium (label "browser"). The browser
# tests build the page from the sources as they stand into a folder of their
# own (page-test/ of the build folder), so they never race with the build
# step that embeds page/ into the program.
find_program(ORVANE_NODE node REQUIRED)
set(ORVANE_UI_DIR ${CMAKE_SOURCE_DIR}/ui)

add_test(NAME page_helpers
  COMMAND ${ORVANE_NODE} --test ${ORVANE_UI_DIR}/test/unit/
  WORKING_DIRECTORY ${ORVANE_UI_DIR})
set_tests_properties(page_helpers PROPERTIES LABELS page)

file(GLOB ORVANE_BROWSER_TESTS CONFIGURE_DEPENDS ${ORVANE_UI_DIR}/test/browser/*.test.js)
if(ORVANE_BROWSER_TESTS)
  set(ORVANE_UI_TEST_DIST ${CMAKE_BINARY_DIR}/page-test)
  add_test(NAME page_browser_build
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ORVANE_UI_DIR} -DOUT_DIR=${ORVANE_UI_TEST_DIST}
            -DFONTS_DIR=${CMAKE_BINARY_DIR}/page-test-fonts -DQUIET=ON
            -P ${CMAKE_SOURCE_DIR}/tools/ui-build.cmake)
  set_tests_properties(page_browser_build PROPERTIES
    LABELS browser FIXTURES_SETUP page_dist)
  foreach(file ${ORVANE_BROWSER_TESTS})
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME page_browser_${name}
      COMMAND ${ORVANE_NODE} --test ${file}
      WORKING_DIRECTORY ${ORVANE_UI_DIR})
    set_tests_properties(page_browser_${name} PROPERTIES
      LABELS browser FIXTURES_REQUIRED page_dist
      ENVIRONMENT "ORVANE_UI_DIST=${ORVANE_UI_TEST_DIST}")
  endforeach()
endif()

# The page in the real program is a window test (page_window, in
# cmake/70-gui-tests.cmake).
