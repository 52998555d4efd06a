# The scripted HTTP/1.1 server (plain or TLS) on 127.0.0.1 used by the probe tests.
add_library(tessarly_testsupport_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedHttpServer.h
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedHttpServer.cpp)
target_include_directories(tessarly_testsupport_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessarly_testsupport_http PUBLIC tessarly_common tessarly_testsupport Qt6::Core Qt6::Network)
