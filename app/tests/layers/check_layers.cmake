# Fails when a folder of the back end includes a header of a higher layer.
#   cmake -DSRC=<app/src> -P check_layers.cmake
#
# The layer order, lowest first. A folder may include its own headers and those of folders on
# lower lines; folders on one line are peers and include nothing of each other. A folder's
# sub-folders (the resolver's naming systems) are of its layer. The root of the source tree holds
# only main.cpp, the top. A new folder takes its line here before it builds.
set(layers
  "ascii"
  "outside_json"
  "log"
  "platform"
  "net"
  "store"
  "resolver"
  "content"
  "agent"
  "state"
  "content_webviews window_placement diagnostics"
  "commands"
  "startup"
  "main.cpp")

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "usage: cmake -DSRC=<source folder> -P check_layers.cmake")
endif()

set(rank 0)
foreach(line IN LISTS layers)
  string(REPLACE " " ";" names "${line}")
  foreach(name IN LISTS names)
    set(rank_of_${name} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults "")
file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.cpp" "${SRC}/*.hpp" "${SRC}/*.h" "${SRC}/*.c")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" room "${file}")
  if(NOT DEFINED rank_of_${room})
    if(room STREQUAL file)
      list(APPEND faults "${file} lies loose at the root: it belongs in a folder")
    else()
      list(APPEND faults "${room}/ has no place in the layer order of check_layers.cmake")
    endif()
    continue()
  endif()
  file(STRINGS "${SRC}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${include}")
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(target STREQUAL room OR NOT header MATCHES "/" OR NOT DEFINED rank_of_${target})
      continue()
    endif()
    if(NOT rank_of_${target} LESS rank_of_${room})
      list(APPEND faults "${file} includes ${header}, but ${target} is no layer below ${room}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES faults)
if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} include(s) against the layers:\n  ${text}")
endif()
