# CMake generated Testfile for 
# Source directory: /work/wt-convert
# Build directory: /work/wt-convert/build
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-convert/build/vp_tests[1]_include.cmake")
