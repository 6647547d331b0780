# orx_add_gtest(NAME SOURCES f... [LIBS l...] [LABELS l...] [ENV k=v...] [TIMEOUT s]
#               [PROGRAM p] [LAUNCHER command...])
#
# One CTest test NAME over the GoogleTest cases of SOURCES. The label
# "concurrency" adds it to the ThreadSanitizer run; "display" marks tests
# that need an X server (the test command runs them under Xvfb); "input"
# marks display tests that drive the pointer and keyboard, which run on an X
# server of their own; "serial" marks tests that look for programs by image
# name, listen on fixed ports or own the display's tray: where the machine
# allows it they run in namespaces of their own (scripts/isolated.sh, with an
# X server of their own when they need a display) beside other tests, and
# elsewhere one at a time. LAUNCHER goes in front of the program (e.g. a
# script that gives it a server of its own).
#
# A program that skips a case reports its test as skipped rather than
# passed (tests/support/gtest_main.cpp); the test command fails on that in
# CI.
#
# Linking a test program costs more than compiling most test files, so the
# tests of a folder share one program: NAME is an object library holding
# SOURCES (compile definitions, include folders and dependencies go on it as
# on any target), and the test runs the shared program with a filter for the
# suites its sources define. The program is test_<folder>, or the folder's
# ORX_TEST_PROGRAM (set in a parent folder, it groups subfolders), or
# PROGRAM. A test whose program carries resources or a version record of its
# own (orx_embed_resources, orx_add_version_record) gets a program to itself,
# as does any test in a ThreadSanitizer build that is not labelled
# "concurrency" (so that build compiles only what its run needs).
#
# Sources that share a program must not define the same suite or the same
# name outside an anonymous namespace; the test_program_filters test fails
# when a case of a program is run by no test or by two.
find_package(GTest REQUIRED)
set(ORX_TEST_SKIP_CODE 77)
# The test command's optimised tree is built for what the sanitizer trees
# cannot show: its links, which alone use --as-needed (each static library
# linked alone, see OrxLinkCheck.cmake), and the benchmarks. Its test
# programs would add nothing there (their own objects come first on their
# link lines, and every library they link is linked alone), so it leaves
# them out of "all"; the libraries the tests share stay in.
option(ORX_TESTS_IN_ALL "Build the test programs with the default target" ON)
set(_orx_test_exclude "")
if(NOT ORX_TESTS_IN_ALL)
  set(_orx_test_exclude EXCLUDE_FROM_ALL)
endif()
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/isolated.sh --check
                RESULT_VARIABLE _orx_isolation OUTPUT_QUIET ERROR_QUIET)
if(_orx_isolation EQUAL 0)
  set(ORX_TEST_ISOLATION ON)
else()
  set(ORX_TEST_ISOLATION OFF)
  message(STATUS "No namespaces for tests here: serial tests run one at a time")
endif()

function(orx_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;PROGRAM" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  add_library(${name} OBJECT ${_orx_test_exclude} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  # Cheaper in the sanitizer trees (see OrxOptions.cmake); the code under
  # test keeps the tree's flags.
  target_compile_options(${name} PRIVATE ${ORX_TEST_COMPILE_OPTIONS})

  if(T_PROGRAM)
    set(program ${T_PROGRAM})
  elseif(ORX_TEST_PROGRAM)
    set(program ${ORX_TEST_PROGRAM})
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/tests$" "" folder "${folder}")
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(program test_${folder})
  endif()
  if(ORX_SANITIZE STREQUAL "thread" AND NOT "concurrency" IN_LIST T_LABELS)
    set(program test_${name})
  endif()

  # The suites the sources define, as a GoogleTest filter; parameterised and
  # typed suites carry a prefix or an index.
  set(suites "")
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(path "${src}" ABSOLUTE)
    if(NOT EXISTS "${path}")
      continue()
    endif()
    file(READ "${path}" text)
    string(REGEX MATCHALL "[^A-Za-z0-9_](TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*"
           found "\n${text}")
    foreach(m IN LISTS found)
      string(REGEX REPLACE "^.*\\([ \t\r\n]*" "" suite "${m}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(filter "")
  foreach(suite IN LISTS suites)
    list(APPEND filter "${suite}.*" "${suite}/*" "*/${suite}.*" "*/${suite}/*")
  endforeach()
  string(JOIN ":" filter ${filter})

  set_target_properties(${name} PROPERTIES ORX_TEST_GROUP ${program} ORX_TEST_SUITES "${filter}"
                                            ORX_TEST_LABELS "${T_LABELS}")
  set_property(GLOBAL APPEND PROPERTY ORX_TESTS ${name})

  # The program and the filter are known once every test is declared.
  set(launcher "")
  set(serial OFF)
  if("serial" IN_LIST T_LABELS AND ORX_TEST_ISOLATION)
    set(launcher ${PROJECT_SOURCE_DIR}/scripts/isolated.sh)
    if("display" IN_LIST T_LABELS OR "input" IN_LIST T_LABELS)
      list(APPEND launcher --display)
    endif()
  elseif("serial" IN_LIST T_LABELS)
    set(serial ON)
  elseif("input" IN_LIST T_LABELS)
    set(launcher ${PROJECT_SOURCE_DIR}/scripts/own-display.sh)
  endif()
  add_test(NAME ${name}
    COMMAND ${T_LAUNCHER} ${launcher} $<TARGET_FILE:$<TARGET_PROPERTY:${name},ORX_TEST_PROGRAM>> --gtest_color=no
            "--gtest_filter=$<TARGET_PROPERTY:${name},ORX_TEST_FILTER>")
  if(T_LABELS)
    set_property(TEST ${name} PROPERTY LABELS ${T_LABELS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_property(TEST ${name} PROPERTY TIMEOUT ${T_TIMEOUT})
  # A program that skipped a case ends with this code (tests/support/gtest_main.cpp).
  set_property(TEST ${name} PROPERTY SKIP_RETURN_CODE ${ORX_TEST_SKIP_CODE})
  if(T_ENV)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${T_ENV})
  endif()
  if(serial)
    set_property(TEST ${name} PROPERTY RESOURCE_LOCK process_names)
  endif()
  if("serial" IN_LIST T_LABELS)
    # They start real programs and take longest: started first, they do not
    # end a parallel run alone.
    set_property(TEST ${name} PROPERTY COST 1000)
  endif()
endfunction()

# Called by orx_embed_resources and orx_add_version_record: what a test
# embeds belongs to its program, which no other test may then share.
function(orx_test_program_of_its_own target)
  get_property(is_test GLOBAL PROPERTY ORX_TESTS)
  if(target IN_LIST is_test)
    set_property(TARGET ${target} PROPERTY ORX_TEST_GROUP test_${target})
  endif()
endfunction()

# Makes the test programs, the ThreadSanitizer run's target (it builds only
# what its tests need) and the test that every case runs exactly once.
function(orx_finish_tests)
  get_property(tests GLOBAL PROPERTY ORX_TESTS)
  set(programs "")
  foreach(test IN LISTS tests)
    get_target_property(program ${test} ORX_TEST_GROUP)
    list(APPEND programs ${program})
    list(APPEND members_${program} ${test})
  endforeach()
  list(REMOVE_DUPLICATES programs)

  set(tsan_programs "")
  set(listing "")
  foreach(program IN LISTS programs)
    add_executable(${program} ${_orx_test_exclude})
    target_link_libraries(${program} PRIVATE ${members_${program}} orx_gtest_main)
    # What a test needs beside its program (modules it loads) is built with it.
    foreach(test IN LISTS members_${program})
      get_target_property(needs ${test} MANUALLY_ADDED_DEPENDENCIES)
      if(needs)
        add_dependencies(${program} ${needs})
      endif()
    endforeach()
    list(LENGTH members_${program} count)
    foreach(test IN LISTS members_${program})
      get_target_property(filter ${test} ORX_TEST_SUITES)
      if(count EQUAL 1)
        set(filter "*")
      elseif(filter STREQUAL "")
        message(FATAL_ERROR "orx_add_gtest(${test}): no TEST in its sources; give it a PROGRAM of its own")
      endif()
      set_target_properties(${test} PROPERTIES ORX_TEST_PROGRAM ${program} ORX_TEST_FILTER "${filter}")
      target_compile_definitions(${test} PRIVATE ORX_TEST_PROGRAM="${program}")
      get_target_property(labels ${test} ORX_TEST_LABELS)
      if("concurrency" IN_LIST labels)
        list(APPEND tsan_programs ${program})
      endif()
      string(APPEND listing "$<TARGET_FILE:${program}>|${test}|${filter}\n")
    endforeach()
  endforeach()

  add_custom_target(concurrency_tests)
  if(tsan_programs)
    list(REMOVE_DUPLICATES tsan_programs)
    add_dependencies(concurrency_tests ${tsan_programs})
  endif()

  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-programs.txt CONTENT "${listing}")
  add_test(NAME test_program_filters
    COMMAND ${CMAKE_COMMAND} -DLISTING=${CMAKE_BINARY_DIR}/test-programs.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/OrxTestFilters.cmake)
endfunction()
