# tessarly_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>])
# One Qt Test executable per test class, registered with CTest. Every test runs on the
# offscreen platform, so no display is needed and widget tests need no flag of their own.
function(tessarly_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR "GUI" IN_LIST ARG_LIBS)
    message(FATAL_ERROR "tessarly_add_test(${name}): unknown arguments "
                        "${ARG_UNPARSED_ARGUMENTS} (there is no GUI flag: every test runs offscreen)")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tessarly_common Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(TESSARLY_SANITIZE)
    # Sanitized Debug code runs several times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # No test may reach the desktop's session bus: a failing link under test would otherwise
  # pop up a real notification on the developer's screen.
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;DBUS_SESSION_BUS_ADDRESS=disabled:"
    TIMEOUT ${ARG_TIMEOUT})
endfunction()
