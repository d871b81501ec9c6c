add_test([=[PlayerStatus.TextsByPrecedence]=]  /work/wt-convert/build/bin/vp_tests [==[--gtest_filter=PlayerStatus.TextsByPrecedence]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[PlayerStatus.TextsByPrecedence]=]  PROPERTIES WORKING_DIRECTORY /work/wt-convert/build SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==] TIMEOUT 300)
set(  vp_tests_TESTS PlayerStatus.TextsByPrecedence)
