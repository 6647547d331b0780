# Fails when a file of a player folder includes a header of a folder of its
# own rank or higher: an include reaches upward as surely as a link does,
# and an extra include folder lets it past the link check.
#
# Included, it defines orx_check_player_includes for the configure step; run
# with -P, it checks PLAYER_DIR with RANKS ("folder:rank") and EXCEPTIONS
# ("file>header" pairs, both relative to the player folder; the header as
# the include resolves it).
cmake_minimum_required(VERSION 3.25)

# Files under tests/ and fuzz/ are programs of their own that may include
# anything they link; subfolders such as media/ffmpeg are built into or
# linked by their top folder's library and share its rank.
function(orx_check_player_includes player_dir ranks exceptions)
  set(folders "")
  foreach(entry IN LISTS ranks)
    string(REPLACE ":" ";" pair "${entry}")
    list(GET pair 0 folder)
    list(GET pair 1 rank)
    set(rank_${folder} ${rank})
    list(APPEND folders ${folder})
  endforeach()
  # Every include is read: a quoted one is looked for beside its file
  # first, so "../remote/X.h" reaches another folder without naming it.
  set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+")

  file(GLOB_RECURSE files RELATIVE "${player_dir}" LIST_DIRECTORIES false
    "${player_dir}/*.h" "${player_dir}/*.hpp" "${player_dir}/*.inl" "${player_dir}/*.cpp" "${player_dir}/*.c")
  list(FILTER files EXCLUDE REGEX "(^|/)(tests|fuzz)/")
  set(faults "")
  set(checked 0)
  foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" own "${file}")
    if(NOT DEFINED rank_${own})
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${player_dir}/${file}" includes REGEX "${pattern}")
    get_filename_component(beside "${file}" DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX MATCH "[\"<][^\">]+" header "${line}")
      string(SUBSTRING "${header}" 0 1 quote)
      string(SUBSTRING "${header}" 1 -1 header)
      # What the compiler opens: for a quoted include, a file of that name
      # beside the including one wins over the include roots.
      set(target "${header}")
      if(quote STREQUAL "\"" AND EXISTS "${player_dir}/${beside}/${header}")
        cmake_path(APPEND beside "${header}" OUTPUT_VARIABLE target)
      endif()
      cmake_path(NORMAL_PATH target)
      string(REGEX MATCH "^[^/]+" folder "${target}")
      if(folder STREQUAL "..")
        list(APPEND faults "${file} (rank ${rank_${own}}) includes ${header}, outside the player's folders")
        continue()
      endif()
      if(NOT DEFINED rank_${folder})
        continue()
      endif()
      if(folder STREQUAL own OR ${rank_${folder}} LESS ${rank_${own}} OR "${file}>${target}" IN_LIST exceptions)
        continue()
      endif()
      set(shown "${header}")
      if(NOT target STREQUAL header)
        set(shown "${header}, that is ${target},")
      endif()
      list(APPEND faults "${file} (rank ${rank_${own}}) includes ${shown} (rank ${rank_${folder}})")
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Player files that include upward:\n  ${text}")
  endif()
  message(STATUS "${checked} player files include only downward")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orx_check_player_includes("${PLAYER_DIR}" "${RANKS}" "${EXCEPTIONS}")
endif()
