# The start that the tree's three projects share: the program's
# (CMakeLists.txt), the benchmarks' (bench/) and the fuzzers' (fuzz/), each
# included right after its project(). A project sets, before it includes
# this file, VARN_DEFAULT_BUILD_TYPE (RelWithDebInfo when unset) and what
# cmake/flags.cmake reads (VARN_FUZZ, VARN_WERROR's default); then it adds
# the rooms it builds (src/, with cmake/rooms.cmake's varn_room).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  if(NOT VARN_DEFAULT_BUILD_TYPE)
    set(VARN_DEFAULT_BUILD_TYPE RelWithDebInfo)
  endif()
  set(CMAKE_BUILD_TYPE ${VARN_DEFAULT_BUILD_TYPE})
endif()

get_filename_component(VARN_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/flags.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/rooms.cmake")
