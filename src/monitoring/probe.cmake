# The link probe: the HTTP engine on the event loop, the card's HTTP client object and the
# pure functions that decode bodies and word the failure texts.
target_sources(tessarly_monitoring PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HttpClient.h
  ${CMAKE_CURRENT_LIST_DIR}/HttpClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpEngine.h
  ${CMAKE_CURRENT_LIST_DIR}/HttpEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProbeText.h
  ${CMAKE_CURRENT_LIST_DIR}/ProbeText.cpp)
