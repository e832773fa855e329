# The bare two-view window that bench/startup_bench.py starts alternately with
# the program to compare start-up time and memory (run by hand, never a
# test): python3 bench/startup_bench.py --build build
add_executable(startup_bare ${CMAKE_SOURCE_DIR}/bench/startup_bare.cpp)
target_link_libraries(startup_bare PRIVATE PkgConfig::WEBKITGTK)
