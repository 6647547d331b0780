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
# The golden project file against a second, plain writer of the format.
find_program(ORX_SHOW_PYTHON3 NAMES python3 HINTS /usr/bin)
if(ORX_SHOW_PYTHON3)
  add_test(NAME show_small_show_golden_independent
    COMMAND ${ORX_SHOW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/small_show_expected.py
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/small_show.kdn)
endif()
