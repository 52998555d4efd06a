# The wait on the event loop (Wait.h) and the link fixture (LinkFixture.h), shared by the
# tests, the benchmarks and the screenshot makers. Headers only; no Qt Test.
add_library(tessarly_testsupport INTERFACE)
target_sources(tessarly_testsupport INTERFACE
  ${CMAKE_CURRENT_LIST_DIR}/Wait.h ${CMAKE_CURRENT_LIST_DIR}/LinkFixture.h)
target_include_directories(tessarly_testsupport INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessarly_testsupport INTERFACE tessarly_common tessarly_storage Qt6::Core)
