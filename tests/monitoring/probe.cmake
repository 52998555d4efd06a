# The link probe: the pure decoding and failure texts, and real probes against the scripted
# server on 127.0.0.1.
set(_probe_libs tessarly_monitoring)
if(NOT (TARGET tessarly_bloc AND TARGET tessarly_storage AND TARGET tessarly_views))
  # While a library that monitoring links is still missing, take the probe's objects straight
  # from the monitoring archive: the probe itself needs none of them.
  set(_probe_libs $<TARGET_FILE:tessarly_monitoring> tessarly_common Qt6::Concurrent Qt6::Widgets
    CURL::libcurl nlohmann_json::nlohmann_json)
endif()
tessarly_add_test(test_probe_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProbeTextTest.cpp
  LIBS ${_probe_libs} nlohmann_json::nlohmann_json)
tessarly_add_test(test_http_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpProbeTest.cpp
  LIBS ${_probe_libs} tessarly_testsupport_http CURL::libcurl
  TIMEOUT 180)
foreach(_t test_probe_text test_http_probe)
  target_include_directories(${_t} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_dependencies(${_t} tessarly_monitoring)
endforeach()
