#pragma once

// In front of every test source (the last header of the tests' precompiled header, or
// -include where there is none; see cmake/TessarlyTest.cmake). The test classes of one tests/
// folder share one executable, so QTEST_MAIN, QTEST_GUILESS_MAIN and
// TESSARLY_TEMP_DOCUMENTS_MAIN, which all end in QTEST_MAIN_WRAPPER, register the class's main
// under its source file instead of defining main(); TestSuiteMain.cpp runs the one a test's
// name stands for, one test per process as before.

#include "TestRegistry.h"

#include <QtTest/qtest.h>

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    static int tessarlyTestMain(int argc, char* argv[])                                            \
    {                                                                                              \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                    \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    [[maybe_unused]] static const bool tessarlyTestRegistered =                                    \
        ::tessarly::test::registerTest(__FILE__, &tessarlyTestMain);
