# show model tests
orx_add_gtest(show_model_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/show_model_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/playlist_text_test.cpp
  LIBS orx_player_show orx_test_support)
# Also run under ThreadSanitizer.
orx_add_gtest(show_project_file_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/project_file_test.cpp
  LIBS orx_player_show orx_test_support
  LABELS concurrency)
target_compile_definitions(show_project_file_tests PRIVATE
  SHOW_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
