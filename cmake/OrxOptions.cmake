# Compiler flags shared by every target of the tree.
add_compile_options(-Wall -Wextra)

if(ORX_SANITIZE STREQUAL "address")
  set(_orx_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(ORX_SANITIZE STREQUAL "thread")
  set(_orx_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ORX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORX_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_orx_san)
  add_compile_options(${_orx_san} -g)
  add_link_options(${_orx_san})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
