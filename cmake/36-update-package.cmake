# The update package of the real build (tests/unit/update/real_package_test.cpp)
# runs under its own label, like the real runtimes archive's test: it makes
# the package of build/ with scripts/make-update-package.sh (the programs and
# the runtimes archive as built, never made again) and installs it through
# the harness. The plain unit run skips it.
function(orvane_update_package_test)
  if(NOT TARGET test_update OR NOT TARGET orvane)
    return()
  endif()
  add_test(NAME update-package COMMAND test_update --gtest_filter=RealPackage.*)
  set_tests_properties(update-package PROPERTIES
    LABELS update-package
    ENVIRONMENT "ORVANE_REAL_BUILD=${CMAKE_BINARY_DIR}"
    TIMEOUT 600)
endfunction()
cmake_language(DEFER CALL orvane_update_package_test)
