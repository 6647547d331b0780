# custom target tests
orx_add_gtest(target_set_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/target_set_test.cpp LIBS orx_player_show orx_test_support)
target_compile_definitions(target_set_tests PRIVATE ORX_TARGET_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
