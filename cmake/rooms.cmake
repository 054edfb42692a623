# A room is a folder of the source tree built as one library. Its headers
# are included by their path from src/ ("devices/console/screen_model.h"),
# but only by the room itself and the targets that link it: the room's
# include root is a folder of its own in the build tree that holds a single
# link, <include_path> -> the room's source folder. A room that includes a
# header of a room it does not link fails to build: by its path the header
# is not found, and a relative include ("../console/screen_model.h") that
# finds it beside the including file is failed by the compiler launcher
# room_wall.sh, which judges every header the compile read by its real path.
# A room records its folder, its include path and its DEPENDS
# (VARN_ROOM_FOLDER, VARN_ROOM_PATH, VARN_ROOM_DEPENDS; the list of rooms is
# the global VARN_ROOMS), from which the tests probe every pair.
#
# An optimised build compiles a room for size: most of the program's code
# runs once a start or once a message, and its pages are most of what the
# program keeps resident. FAST names the sources of its hot loops (listed in
# SOURCES too), which are compiled for speed.
#
#   varn_room(<target> <include_path> SOURCES <file>... [FAST <file>...]
#             [DEPENDS <target>...])
get_filename_component(VARN_ROOMS_TREE "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
set(VARN_ROOM_WALL "${CMAKE_CURRENT_LIST_DIR}/room_wall.sh")

# The launcher that fails a compile of <target> reading a header of a room
# it does not link (before any launcher the build was given).
function(varn_room_wall target)
  set(launcher sh "${VARN_ROOM_WALL}" "${VARN_ROOMS_TREE}" "${CMAKE_BINARY_DIR}/rooms" --)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()

function(varn_room target include_path)
  cmake_parse_arguments(ROOM "" "" "SOURCES;FAST;DEPENDS" ${ARGN})
  set(root "${CMAKE_BINARY_DIR}/rooms/${target}")
  get_filename_component(parent "${root}/${include_path}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${include_path}" SYMBOLIC)
  add_library(${target} STATIC ${ROOM_SOURCES})
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ROOM_DEPENDS})
  varn_room_wall(${target})
  set_target_properties(${target} PROPERTIES VARN_ROOM_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}"
                                             VARN_ROOM_PATH "${include_path}"
                                             VARN_ROOM_DEPENDS "${ROOM_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY VARN_ROOMS ${target})
  set(optimised "$<CONFIG:Release,RelWithDebInfo>")
  # Each function and object in a section of its own, so that the program's
  # link drops what it never calls (CMakeLists.txt, --gc-sections).
  target_compile_options(${target} PRIVATE "$<${optimised}:-Os;-ffunction-sections;-fdata-sections>")
  set_source_files_properties(${ROOM_FAST} PROPERTIES COMPILE_OPTIONS "$<${optimised}:-O2>")
endfunction()
