# A temporary Documents folder for tests that touch storage (see TempDocuments.h).
add_library(tessarly_testsupport_storage STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TempDocuments.h
  ${CMAKE_CURRENT_LIST_DIR}/TempDocuments.cpp)
target_include_directories(tessarly_testsupport_storage PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessarly_testsupport_storage PUBLIC tessarly_common tessarly_testsupport Qt6::Core tessarly_qttest)
# A keyring in memory (MemorySecretStore.h) for tests on machines without a desktop session.
add_library(tessarly_testsupport_secrets INTERFACE)
target_sources(tessarly_testsupport_secrets INTERFACE ${CMAKE_CURRENT_LIST_DIR}/MemorySecretStore.h)
target_include_directories(tessarly_testsupport_secrets INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessarly_testsupport_secrets INTERFACE tessarly_common tessarly_checks)
