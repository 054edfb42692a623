# A room is a folder of the source tree built as one library. Its headers
# are included by their path from src/ ("devices/console/screen_model.h"),
# but only by the room itself and the targets that link it: the room's
# include root is a folder of its own in the build tree that holds a single
# link, <include_path> -> the room's source folder. A room that includes a
# header of a room it does not link fails to build.
#
#   varn_room(<target> <include_path> SOURCES <file>... [DEPENDS <target>...])
function(varn_room target include_path)
  cmake_parse_arguments(ROOM "" "" "SOURCES;DEPENDS" ${ARGN})
  set(root "${CMAKE_BINARY_DIR}/rooms/${target}")
  get_filename_component(parent "${root}/${include_path}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${include_path}" SYMBOLIC)
  add_library(${target} STATIC ${ROOM_SOURCES})
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ROOM_DEPENDS})
endfunction()
