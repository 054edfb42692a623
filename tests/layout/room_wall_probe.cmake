# Builds every room probe (room_probes.cmake) at once, going on past each
# failure, then judges each probe by what the build said: a probe of a room
# the probing room links builds; one of a room it does not link fails, by
# its path with "No such file" and relatively with the wall's error
# (cmake/room_wall.sh), or, where no header of the room included could get
# past its own includes, with any error.
#
#   cmake -DBUILD_DIR=... -DTABLE=... -DTARGETS=a;b;... -P room_wall_probe.cmake
file(STRINGS "${TABLE}" probes)
foreach(probe IN LISTS probes)
  string(REPLACE "|" ";" fields "${probe}")
  list(GET fields 5 object)
  file(REMOVE "${object}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGETS} -- -k 0
                OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(wrong 0)
set(forbidden 0)
set(allowed 0)
set(by_wall 0)
foreach(probe IN LISTS probes)
  string(REPLACE "|" ";" fields "${probe}")
  list(GET fields 0 name)
  list(GET fields 1 way)
  list(GET fields 2 expect)
  list(GET fields 3 source)
  list(GET fields 4 include)
  list(GET fields 5 object)
  list(GET fields 6 other_place)
  # What the build said of this probe: its first diagnostic's line.
  set(said "")
  string(FIND "${output}" "${source}:" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${output}" ${at} -1 said)
    string(FIND "${said}" "\n" end)
    string(SUBSTRING "${said}" 0 ${end} said)
  endif()
  if(expect STREQUAL builds)
    math(EXPR allowed "${allowed} + 1")
    if(NOT EXISTS "${object}" OR NOT said STREQUAL "")
      message("${name}: #include \"${include}\" should build; ${said}")
      math(EXPR wrong "${wrong} + 1")
    endif()
    continue()
  endif()
  math(EXPR forbidden "${forbidden} + 1")
  if(way STREQUAL path)
    set(because "${source}:1:10: fatal error: ${include}: No such file")
  elseif(expect STREQUAL wall)
    set(because "is in ${other_place}, a room this target does not link")
    math(EXPR by_wall "${by_wall} + 1")
  else()
    set(because "${source}:")  # the included header's own includes fail
  endif()
  string(FIND "${said}" "${because}" found)
  if(EXISTS "${object}" OR found EQUAL -1)
    message("${name}: #include \"${include}\" should fail with \"${because}\"; ${said}")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()
message("${forbidden} forbidden includes probed (${by_wall} relative ones failed by the wall), "
        "${allowed} allowed ones")
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} of the probes went the wrong way")
endif()
