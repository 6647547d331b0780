# orx_embed_resources(TARGET RESOURCES id type file [id type file ...])
#
# Compiles each file into TARGET as a byte array and registers it, when the
# module loads, under (the module, numeric id, type name) in the platform's
# resource registry; it is unregistered when the module unloads.
set(ORX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrxEmbed.cmake)

function(orx_embed_resources target)
  cmake_parse_arguments(R "" "" "RESOURCES" ${ARGN})
  list(LENGTH R_RESOURCES n)
  math(EXPR rem "${n} % 3")
  if(NOT rem EQUAL 0 OR n EQUAL 0)
    message(FATAL_ERROR "orx_embed_resources: RESOURCES takes triples of id, type and file")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(entries "")
  set(files "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR it "${i} + 1")
    math(EXPR ip "${i} + 2")
    list(GET R_RESOURCES ${i} id)
    list(GET R_RESOURCES ${it} type)
    list(GET R_RESOURCES ${ip} file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND entries "${id}|${type}|${file}")
    list(APPEND files ${file})
  endforeach()
  # The entries travel in a manifest: a list does not survive a command line.
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.list)
  string(REPLACE ";" "\n" manifest_text "${entries}")
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_text}\n")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DMANIFEST=${manifest}" "-DTARGET=${target}" -P ${ORX_EMBED_SCRIPT}
    DEPENDS ${files} ${manifest} ${ORX_EMBED_SCRIPT}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PRIVATE plat)
  if(COMMAND orx_test_program_of_its_own)
    orx_test_program_of_its_own(${target})
  endif()
endfunction()
