# The starter project: the files under src/template/starter/, compiled into
# orvane_core as one table in the order of src/template/starter_list.txt.
set(ORVANE_STARTER_LIST ${CMAKE_SOURCE_DIR}/src/template/starter_list.txt)
set(ORVANE_STARTER_DIR ${CMAKE_SOURCE_DIR}/src/template/starter)
set(ORVANE_STARTER_TABLE ${CMAKE_BINARY_DIR}/generated/template/starter_files.cpp)
file(STRINGS ${ORVANE_STARTER_LIST} orvane_starter_paths)
set(orvane_starter_inputs "")
foreach(relative IN LISTS orvane_starter_paths)
  list(APPEND orvane_starter_inputs ${ORVANE_STARTER_DIR}/${relative})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANE_STARTER_LIST})
add_custom_command(
  OUTPUT ${ORVANE_STARTER_TABLE}
  COMMAND ${CMAKE_COMMAND} -DLIST=${ORVANE_STARTER_LIST} -DSOURCE_DIR=${ORVANE_STARTER_DIR}
          -DOUTPUT=${ORVANE_STARTER_TABLE} -P ${CMAKE_SOURCE_DIR}/src/template/embed_starter.cmake
  DEPENDS ${ORVANE_STARTER_LIST} ${orvane_starter_inputs} ${CMAKE_SOURCE_DIR}/src/template/embed_starter.cmake
  COMMENT "Embedding the starter project"
  VERBATIM)
target_sources(orvane_core PRIVATE ${ORVANE_STARTER_TABLE})
