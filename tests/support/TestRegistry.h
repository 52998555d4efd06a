#pragma once

namespace tessarly::test {

/// A test class's main, as QTEST_MAIN would have written it (see TestSuite.h).
using TestMain = int (*)(int argc, char* argv[]);
/// Records the main of the test class defined in `file` (its __FILE__).
bool registerTest(const char* file, TestMain main);

} // namespace tessarly::test
