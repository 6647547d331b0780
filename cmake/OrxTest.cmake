# orx_add_gtest(NAME SOURCES f... [LIBS l...] [LABELS l...] [ENV k=v...] [TIMEOUT s])
#
# One GoogleTest executable registered as one CTest test. The label
# "concurrency" adds it to the ThreadSanitizer run; "display" marks tests
# that need an X server (the test command runs them under Xvfb); "serial"
# keeps it from running beside other serial tests.
find_package(GTest REQUIRED)

function(orx_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(T_LABELS)
    set_property(TEST ${name} PROPERTY LABELS ${T_LABELS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_property(TEST ${name} PROPERTY TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${T_ENV})
  endif()
  if("serial" IN_LIST T_LABELS)
    set_property(TEST ${name} PROPERTY RESOURCE_LOCK process_names)
  endif()
  if("concurrency" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ORX_CONCURRENCY_TESTS ${name})
  endif()
endfunction()

# The ThreadSanitizer run builds only what its tests need.
function(orx_finish_tests)
  get_property(tsan_tests GLOBAL PROPERTY ORX_CONCURRENCY_TESTS)
  add_custom_target(concurrency_tests)
  if(tsan_tests)
    add_dependencies(concurrency_tests ${tsan_tests})
  endif()
endfunction()
