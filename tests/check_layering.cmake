# Fails when a file under SOURCE_DIR/src includes a header of a library its own may not reach:
#   cmake -DSOURCE_DIR=<tree> -P check_layering.cmake
# One row a library (its folder): the libraries its files may include beside their own. A row
# names only libraries of the rows above it, so no two libraries reach each other. The rows
# mirror what each library links in its CMakeLists.txt. A program's start (main.cpp) sits above
# every library and may include any.
cmake_minimum_required(VERSION 3.25)
set(rows
  "core:"
  "platform:"
  "image: core platform"
  "link: core image"
  "update: core image link"
  "export: core image link platform"
  "sim: image link"
  "ports: link platform sim"
  "settings: core"
  "cli: core export image link platform ports settings update"
  "app: core export image link platform ports settings update"
  "web: app core export image link ports update")

set(problems "")
set(above "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^([a-z]+):(.*)$" matched "${row}")
  set(library "${CMAKE_MATCH_1}")
  separate_arguments(reached UNIX_COMMAND "${CMAKE_MATCH_2}")
  foreach(lower IN LISTS reached)
    if(NOT lower IN_LIST above)
      string(APPEND problems "the row of ${library} reaches ${lower}, which is not above it\n")
    endif()
  endforeach()
  set(may_${library} "${reached}")
  list(APPEND above "${library}")
endforeach()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" library "${source}")
  if(NOT library IN_LIST above)
    string(APPEND problems "src/${source}: src/${library} has no row in check_layering.cmake\n")
    continue()
  endif()
  get_filename_component(file_name "${source}" NAME)
  if(file_name STREQUAL "main.cpp")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^#include \"[a-z]+/")
  foreach(include IN LISTS includes)
    string(REGEX MATCH "\"([a-z]+)/" matched "${include}")
    set(reached "${CMAKE_MATCH_1}")
    if(NOT reached STREQUAL library AND NOT reached IN_LIST may_${library})
      string(APPEND problems "src/${source} includes ${reached}/: ${library} may not reach ${reached}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "${problems}")
endif()
