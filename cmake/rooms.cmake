# A room is a folder of the source tree built as one library. Its headers
# are included by their path from src/ ("devices/console/screen_model.h"),
# but only by the room itself and the targets that link it: the room's
# include root is a folder of its own in the build tree that holds a single
# link, <include_path> -> the room's source folder. A room that includes a
# header of a room it does not link fails to build.
#
#
# An optimised build compiles a room for size: most of the program's code
# runs once a start or once a message, and its pages are most of what the
# program keeps resident. FAST names the sources of its hot loops (listed in
# SOURCES too), which are compiled for speed.
#
#   varn_room(<target> <include_path> SOURCES <file>... [FAST <file>...]
#             [DEPENDS <target>...])
function(varn_room target include_path)
  cmake_parse_arguments(ROOM "" "" "SOURCES;FAST;DEPENDS" ${ARGN})
  set(root "${CMAKE_BINARY_DIR}/rooms/${target}")
  get_filename_component(parent "${root}/${include_path}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${include_path}" SYMBOLIC)
  add_library(${target} STATIC ${ROOM_SOURCES})
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ROOM_DEPENDS})
  set(optimised "$<CONFIG:Release,RelWithDebInfo>")
  # Each function and object in a section of its own, so that the program's
  # link drops what it never calls (CMakeLists.txt, --gc-sections).
  target_compile_options(${target} PRIVATE "$<${optimised}:-Os;-ffunction-sections;-fdata-sections>")
  set_source_files_properties(${ROOM_FAST} PROPERTIES COMPILE_OPTIONS "$<${optimised}:-O2>")
endfunction()
