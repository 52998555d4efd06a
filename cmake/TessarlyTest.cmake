# tessarly_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>] [PRIVATE_BUS])
# One Qt Test executable per test class, registered with CTest. Every test runs on the
# offscreen platform, so no display is needed and widget tests need no flag of their own.
# PRIVATE_BUS runs the test inside dbus-run-session, on a session bus of its own that the test
# command starts and ends; without dbus-run-session the test runs plainly and skips its bus
# cases with a message.
function(tessarly_add_test name)
  cmake_parse_arguments(ARG "PRIVATE_BUS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR "GUI" IN_LIST ARG_LIBS)
    message(FATAL_ERROR "tessarly_add_test(${name}): unknown arguments "
                        "${ARG_UNPARSED_ARGUMENTS} (there is no GUI flag: every test runs offscreen)")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tessarly_common Qt6::Test ${ARG_LIBS})
  set(command ${name})
  if(ARG_PRIVATE_BUS)
    find_program(DBUS_RUN_SESSION dbus-run-session)
    if(DBUS_RUN_SESSION)
      set(command ${DBUS_RUN_SESSION} -- $<TARGET_FILE:${name}>)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(TESSARLY_SANITIZE)
    # Sanitized Debug code runs several times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # No test may reach the desktop's session bus: a failing link under test would otherwise
  # pop up a real notification on the developer's screen (dbus-run-session sets its own).
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;DBUS_SESSION_BUS_ADDRESS=disabled:"
    TIMEOUT ${ARG_TIMEOUT})
endfunction()
