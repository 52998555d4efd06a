# The arrows between our libraries, checked on the sources (cmake -D SRC=<src> -P arrows.cmake).
#
# Every library exposes the whole src/ folder as its include root, so the compiler would accept
# an include of any subsystem from any other one; the link lines would only catch the arrow once
# a symbol is used. This check reads every `#include "<sub>/..."` (and `<sub/...>`) line under
# src/<from>/ and fails on an arrow from <from> to <sub> that the table below does not allow.
#
# The table mirrors the table of library arrows in the design (docs: "Shape of the code");
# change both together. A subsystem may always include its own headers. `app` builds on
# everything. A folder under src/ that the table does not know fails too, and so does a
# relative include that climbs out of its folder ("../"), which would slip past the check.
cmake_minimum_required(VERSION 3.25)

set(allowed_base "")
set(allowed_storage "")
set(allowed_bloc storage)
set(allowed_views base)
set(allowed_probe base storage)
set(allowed_alerts probe)
set(allowed_history probe storage)
set(allowed_monitoring base probe bloc storage views history)
set(allowed_management base bloc storage views)
set(allowed_app base storage bloc views probe alerts history monitoring management)
set(subsystems base storage bloc views probe alerts history monitoring management app)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "arrows: pass the source folder as -D SRC=<path to src>")
endif()

file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SRC}" "${SRC}/*")
set(faults "")
set(checked 0)
foreach(from ${folders})
  if(NOT IS_DIRECTORY "${SRC}/${from}")
    continue()
  endif()
  if(NOT from IN_LIST subsystems)
    list(APPEND faults "src/${from}/ is not in the table of arrows")
    continue()
  endif()
  file(GLOB_RECURSE files "${SRC}/${from}/*.h" "${SRC}/${from}/*.hpp" "${SRC}/${from}/*.cpp")
  foreach(file ${files})
    file(RELATIVE_PATH shown "${SRC}/.." "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      math(EXPR checked "${checked} + 1")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" path "${line}")
      if(path MATCHES "(^|/)\\.\\./")
        list(APPEND faults "${shown}: #include \"${path}\" climbs out of src/${from}/")
        continue()
      endif()
      if(NOT path MATCHES "^([A-Za-z0-9_]+)/")
        continue()
      endif()
      set(to "${CMAKE_MATCH_1}")
      # Only our own subsystems count; <curl/curl.h>, <sys/...> and the like are not ours.
      if(NOT IS_DIRECTORY "${SRC}/${to}" AND NOT to IN_LIST subsystems)
        continue()
      endif()
      if(to STREQUAL from OR to IN_LIST allowed_${from})
        continue()
      endif()
      set(may "${allowed_${from}}")
      if(NOT may)
        set(may "nothing of ours")
      endif()
      list(JOIN may ", " may)
      list(APPEND faults
        "${shown}: #include \"${path}\" is an arrow ${from} -> ${to}, which the table does not allow (${from} -> ${may})")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "arrows: ${count} include(s) against the table of arrows:\n  ${text}\n")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "arrows: no include lines found under ${SRC}; wrong folder?")
endif()
message(STATUS "arrows: ${checked} include lines under ${SRC} keep to the table")
