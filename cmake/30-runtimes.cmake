# The runtimes archive the program ships beside itself (build/resources/
# runtimes.tar.gz and runtimes.json), made by scripts/make-runtimes.sh when
# missing or when the script changed. The program and the command harness
# depend on it; the unit tests do not (they use a small fixture archive), so a
# build of test targets alone stays fast.
# ORVANE_RUNTIMES_FROM names the resources folder of another build of the
# same tree (the sanitizer run uses the normal build's): its archive is linked
# in instead of being made again.
set(ORVANE_RESOURCES_BUILD_DIR ${CMAKE_BINARY_DIR}/resources)
set(ORVANE_RUNTIMES_FROM "" CACHE PATH "Resources folder of another build whose runtimes archive to reuse")
if(ORVANE_RUNTIMES_FROM)
  add_custom_command(
    OUTPUT ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.tar.gz ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.json
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_RESOURCES_BUILD_DIR}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${ORVANE_RUNTIMES_FROM}/runtimes.tar.gz
            ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.tar.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${ORVANE_RUNTIMES_FROM}/runtimes.json
            ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.json
    DEPENDS ${ORVANE_RUNTIMES_FROM}/runtimes.tar.gz ${ORVANE_RUNTIMES_FROM}/runtimes.json
    COMMENT "Linking the runtimes archive of ${ORVANE_RUNTIMES_FROM}")
else()
  add_custom_command(
    OUTPUT ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.tar.gz ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.json
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-runtimes.sh ${ORVANE_RESOURCES_BUILD_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-runtimes.sh
    COMMENT "Building the runtimes archive (Node.js, npm, Python, uv)"
    USES_TERMINAL)
endif()
add_custom_target(runtimes
  DEPENDS ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.tar.gz ${ORVANE_RESOURCES_BUILD_DIR}/runtimes.json)

# The program's targets are defined by a later part.
function(orvane_runtimes_for_programs)
  add_dependencies(orvane runtimes)
  add_dependencies(orvane-cmd runtimes)
endfunction()
cmake_language(DEFER CALL orvane_runtimes_for_programs)

# The real archive's test (tests/unit/runtime/real_runtime_test.cpp) runs
# under its own label; the plain unit run skips it. Its set-up (the CTest
# fixture runtime_archive, which other tests needing the shipped Node.js or
# Python may require too) makes the archive when a test-only build left it
# out, and an unpacked copy in build/runtimes-unpacked/{id} (see
# scripts/make-runtimes.sh --root and --node-bin).
function(orvane_runtimes_real_test)
  if(NOT TARGET test_runtime)
    return()
  endif()
  add_test(NAME runtime-archive
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-runtimes.sh --root ${ORVANE_RESOURCES_BUILD_DIR})
  set_tests_properties(runtime-archive PROPERTIES FIXTURES_SETUP runtime_archive LABELS runtime-real TIMEOUT 900)
  add_test(NAME runtime-real COMMAND test_runtime --gtest_filter=RealRuntime.*)
  # npm's and pip's caches between activities, with the real npm and pip in
  # the sandbox and with Landlock alone, npm's with the real registry
  # (tests/unit/runtime/package_cache_routes_test.cpp).
  add_test(NAME runtime-real-npm-cache COMMAND test_runtime --gtest_filter=*RealPackageCache.*)
  set_tests_properties(runtime-real runtime-real-npm-cache PROPERTIES
    FIXTURES_REQUIRED runtime_archive
    LABELS runtime-real
    ENVIRONMENT "ORVANE_REAL_RUNTIMES=${ORVANE_RESOURCES_BUILD_DIR}"
    TIMEOUT 900)
endfunction()
cmake_language(DEFER CALL orvane_runtimes_real_test)

# The self-test of the real program on the real archive (tests/unit/selftest/
# real_selftest_test.cpp) runs under its own label, like the real archive's
# test: the program's copy without resources, and one whole run of
# `orvane --self-test`. The plain unit run skips it.
function(orvane_selftest_real_test)
  if(NOT TARGET test_selftest OR NOT TARGET orvane)
    return()
  endif()
  add_test(NAME selftest-real COMMAND test_selftest --gtest_filter=RealSelfTest.*)
  set_tests_properties(selftest-real PROPERTIES
    FIXTURES_REQUIRED runtime_archive
    LABELS selftest-real
    ENVIRONMENT "ORVANE_REAL_RUNTIMES=${ORVANE_RESOURCES_BUILD_DIR};ORVANE_REAL_PROGRAM=$<TARGET_FILE:orvane>"
    TIMEOUT 3600)
endfunction()
cmake_language(DEFER CALL orvane_selftest_real_test)
