# tessarly_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>] [COST <seconds>]
#                   [PRIVATE_BUS])
# One Qt Test class, registered with CTest as <name>. The classes of one tests/ folder share
# one executable, tst_<folder>: one link per folder instead of one per class (linking the
# libraries in was much of what the tests cost to build). Each class still runs in a process of
# its own, as `tst_<folder> <name>` (the application's name is <name>, as before), so
# `ctest -R <name>` picks it and its output is Qt Test's own.
# The test's sources are an object library called <name>, so target_compile_definitions(<name>
# ...) and add_dependencies(<name> ...) work as on an executable of its own. The source ends
# with QTEST_MAIN (or QTEST_GUILESS_MAIN, TESSARLY_TEMP_DOCUMENTS_MAIN) as usual:
# tests/support/TestSuite.h, put in front of it, makes that a registration that the folder's
# main (tests/support/TestSuiteMain.cpp) finds. The sources of a folder link together, so a test
# source's helpers belong in an anonymous namespace.
#
# Every test runs on the offscreen platform, so no display is needed and widget tests need no
# flag of their own. PRIVATE_BUS runs the test inside dbus-run-session, on a session bus of its
# own that the test command starts and ends; without dbus-run-session the test runs plainly and
# skips its bus cases with a message.
#
# COST is about how many seconds the test takes on its own (give it where that is more than a
# couple): ctest starts the costly tests first. It learns the times of its own after a run
# (Testing/Temporary/CTestCostData.txt), but a fresh build has none, and then it started the
# tests in the order they are declared, so the half-minute test of tests/app began last and ran
# alone at the end.
set(TESSARLY_TEST_SUPPORT_DIR ${PROJECT_SOURCE_DIR}/tests/support)
# The test sources themselves are not optimised where the build optimises (the code under test
# keeps the build's level): a test's own code is set-up, calls and comparisons, and most tests
# spend their time waiting. -O2 spent a third more CPU on them than -O1, and -O1 another 20 to
# 30 % more than -O0 (HistoryRecorderTest.cpp 6.2 s -> 4.9 s), for nothing a test can see.
if(NOT MSVC AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(TESSARLY_TEST_OPTIMIZE -O0)
else()
  set(TESSARLY_TEST_OPTIMIZE "")
endif()

# Qt Test as the tests and their helpers use it: Qt6::Test without the folder of each target
# (QT_TESTCASE_BUILDDIR, QT_TESTCASE_SOURCEDIR, for QFINDTESTDATA, which no test uses), so that
# the tests of every folder can share one precompiled header. Every test also compiles with Qt
# Network's headers and QT_NETWORK_LIB, which only adds Qt Test's inline toString() for Qt
# Network's types, so the tests that link Qt Network and those that do not share it too; only
# the tests that use Qt Network link it.
add_library(tessarly_qttest INTERFACE)
target_link_libraries(tessarly_qttest INTERFACE Qt6::Core $<LINK_ONLY:Qt6::Test>)
target_include_directories(tessarly_qttest SYSTEM INTERFACE
  $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tessarly_qttest INTERFACE QT_TESTLIB_LIB QT_NETWORK_LIB)

# tessarly_test_helper(<target>): a library of test helpers (fakes, the scripted server, the
# temporary Documents folder) compiles on the shared precompiled header of its kind, as the
# tests do; one that uses Qt Test also unoptimised, as the tests' header is made. They parsed
# Qt's headers themselves, 2 to 4 s of CPU a file.
function(tessarly_test_helper target)
  tessarly_use_pch(${target})
  if(TESSARLY_PCH_KIND MATCHES "_test")
    target_compile_options(${target} PRIVATE ${TESSARLY_TEST_OPTIMIZE})
  endif()
endfunction()

function(tessarly_add_test name)
  cmake_parse_arguments(ARG "PRIVATE_BUS" "TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR "GUI" IN_LIST ARG_LIBS)
    message(FATAL_ERROR "tessarly_add_test(${name}): unknown arguments "
                        "${ARG_UNPARSED_ARGUMENTS} (there is no GUI flag: every test runs offscreen)")
  endif()
  # The folder's executable, made with its first test; the list of its tests' sources is
  # written when the build files are.
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(suite tst_${folder})
  if(name STREQUAL suite)
    message(FATAL_ERROR "tessarly_add_test(${name}): ${suite} is the name of the folder's "
                        "executable; name the test after what it tests (${suite}_<what>)")
  endif()
  if(NOT TARGET ${suite})
    add_executable(${suite} ${TESSARLY_TEST_SUPPORT_DIR}/TestSuiteMain.cpp
                            ${TESSARLY_TEST_SUPPORT_DIR}/TestRegistry.h)
    target_link_libraries(${suite} PRIVATE tessarly_common)
    set_target_properties(${suite} PROPERTIES AUTOMOC OFF)
    set(list_dir ${CMAKE_CURRENT_BINARY_DIR}/${suite}_tests)
    file(GENERATE OUTPUT ${list_dir}/TessarlyTests.inc CONTENT
      "TESSARLY_TEST($<JOIN:$<TARGET_PROPERTY:${suite},TESSARLY_TESTS>,)\nTESSARLY_TEST(>)\n")
    target_include_directories(${suite} PRIVATE ${list_dir} ${TESSARLY_TEST_SUPPORT_DIR})
  endif()
  foreach(source ${ARG_SOURCES})
    if(source MATCHES "\\.(cpp|cc|cxx)$")
      get_filename_component(source ${source} ABSOLUTE)
      set_property(TARGET ${suite} APPEND PROPERTY TESSARLY_TESTS "${name}, \"${source}\"")
    endif()
  endforeach()

  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tessarly_common tessarly_qttest ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${TESSARLY_TEST_OPTIMIZE})
  # The class's moc output is included by its source: the file automoc adds beside it is
  # empty and needs no precompiled header.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_include_directories(${name} PRIVATE ${TESSARLY_TEST_SUPPORT_DIR})
  target_link_libraries(${suite} PRIVATE ${name})
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${name} PRIVATE
      "$<IF:$<CXX_COMPILER_ID:MSVC>,/FI${TESSARLY_TEST_SUPPORT_DIR}/TestSuite.h,SHELL:-include ${TESSARLY_TEST_SUPPORT_DIR}/TestSuite.h>")
  else()
    tessarly_use_pch(${name}) # its last header is TestSuite.h
  endif()

  set(command $<TARGET_FILE:${suite}> ${name})
  if(ARG_PRIVATE_BUS)
    find_program(DBUS_RUN_SESSION dbus-run-session)
    if(DBUS_RUN_SESSION)
      set(command ${DBUS_RUN_SESSION} -- ${command})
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
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()
