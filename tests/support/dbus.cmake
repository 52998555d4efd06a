# The stand-in desktop notification service that the tests run on a private session bus.
add_library(tessarly_testsupport_dbus STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FakeNotificationService.h
  ${CMAKE_CURRENT_LIST_DIR}/FakeNotificationService.cpp)
target_include_directories(tessarly_testsupport_dbus PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessarly_testsupport_dbus PUBLIC tessarly_common tessarly_alerts Qt6::DBus)
