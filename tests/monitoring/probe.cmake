# The link probe: the pure decoding and failure texts, and real probes against the scripted
# server on 127.0.0.1.
tessarly_add_test(tst_probe_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProbeTextTest.cpp
  LIBS tessarly_monitoring nlohmann_json::nlohmann_json)
tessarly_add_test(tst_probe_http
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HttpProbeTest.cpp
  LIBS tessarly_monitoring tessarly_testsupport_http CURL::libcurl
  TIMEOUT 180)
