# A static library that uses a symbol without linking what defines it still
# builds, and so do its programs as long as another library on their link
# line happens to bring that symbol along. Such a gap shows only when a
# program links the library alone, or in an optimised tree, where Debian's
# compiler links with --as-needed and the order of the link line decides.
#
# With ORX_LINK_CHECK on, every static library of the tree is linked whole
# into a program of its own with nothing but what it declares it links, so
# each library must name everything it uses. The test command turns it on
# in the optimised tree.
option(ORX_LINK_CHECK "Link each static library alone, so a missing link dependency fails the build" OFF)

# Libraries that leave symbols to the program that links them on purpose.
set(ORX_LINK_CHECK_SKIP "" CACHE STRING "Static libraries the link check leaves out")

function(_orx_static_libraries dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _orx_static_libraries("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(orx_link_check)
  if(NOT ORX_LINK_CHECK)
    return()
  endif()
  _orx_static_libraries("${PROJECT_SOURCE_DIR}" libraries)
  set(stub "${PROJECT_SOURCE_DIR}/cmake/link_check_main.cpp")
  set(count 0)
  foreach(library IN LISTS libraries)
    if(library IN_LIST ORX_LINK_CHECK_SKIP)
      continue()
    endif()
    set(check link_check_${library})
    add_executable(${check} "${stub}")
    set_target_properties(${check} PROPERTIES
      UNITY_BUILD OFF
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/link-check")
    target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
    math(EXPR count "${count} + 1")
  endforeach()
  message(STATUS "Link check: ${count} static libraries each linked alone")
endfunction()
