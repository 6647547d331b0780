# Compiler flags shared by every target of the tree.
add_compile_options(-Wall -Wextra)
# The test command turns this on: a warning fails CI rather than scrolling by.
option(ORX_WERROR "Treat compiler warnings as errors" OFF)
if(ORX_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O2 and above warns -Wrestrict inside std::string when a literal
# is joined to a temporary string ("w" + std::to_string(n)): the overlap it
# reports lies in code it has inlined and cannot happen (GCC bug 105651,
# mended in GCC 13). Off there rather than rewriting every such join.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT ORX_SANITIZE)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

if(ORX_SANITIZE STREQUAL "address")
  set(_orx_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(ORX_SANITIZE STREQUAL "thread")
  set(_orx_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ORX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORX_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_orx_san)
  add_compile_options(${_orx_san})
  add_link_options(${_orx_san})
  # Sanitizer trees are for tests: light optimisation keeps their reports
  # exact, and line tables alone (-g1) still name file and line in every
  # stack while costing a fraction of full debug information to compile
  # and link.
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
endif()

# Test sources drive the code under test rather than being it. They are
# compiled without optimisation in every tree (the optimised one builds
# them to prove its links, and optimising them costs most of its compile
# time for tests), and in the sanitizer trees without the
# undefined-behaviour checks, whose instrumentation makes a test file take
# about twice as long to compile; AddressSanitizer and ThreadSanitizer stay
# on (the latter has to see every access that synchronises with the code
# under test).
set(ORX_TEST_COMPILE_OPTIONS -O0)
if(ORX_SANITIZE STREQUAL "address")
  list(APPEND ORX_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# Fuzz targets for the parsers of outside data need libFuzzer, so clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORX_FUZZ=ON -DORX_SANITIZE=address
#   cmake --build build-fuzz --target fuzz_NAME && build-fuzz/bin/fuzz_NAME -max_total_time=60 CORPUS SEEDS
option(ORX_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ORX_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage for every library the fuzzers link, not only their own files.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# orx_add_fuzzer(NAME SOURCES f... [LIBS l...]): nothing unless ORX_FUZZ is on
# and the compiler is clang.
function(orx_add_fuzzer name)
  if(NOT (ORX_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
