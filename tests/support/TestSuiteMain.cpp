// The main() of a folder's test executable: `tst_<folder> <test> [Qt Test arguments]` runs one
// of the test classes linked into it with the remaining arguments; without a test name it
// lists them. Each class registered its main under its source file (TestSuite.h);
// TessarlyTests.inc, written by tessarly_add_test(), says which files each test is made of.

#include "TestRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <stdlib.h> // mkdtemp, setenv

namespace {

struct Registered
{
    const char* file;
    tessarly::test::TestMain main;
};

std::vector<Registered>& registered()
{
    static std::vector<Registered> all;
    return all;
}

struct Source
{
    const char* test;
    const char* file;
};

#define TESSARLY_TEST(name, file) {#name, file},
constexpr Source sources[] = {
#include "TessarlyTests.inc"
};
#undef TESSARLY_TEST

std::string_view fileName(std::string_view path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void list(const char* program, const char* why)
{
    std::fprintf(stderr, "%s: %s; the tests here:\n", program, why);
    const char* last = "";
    for (const Source& source : sources) {
        if (std::strcmp(source.test, last) != 0)
            std::fprintf(stderr, "  %s\n", source.test);
        last = source.test;
    }
}

/// A home folder of the test's own, made before the test's main runs and removed after it:
/// a test that opens storage or settings without a TempDocuments of its own (which then takes
/// over these variables) still never reaches the user's ~/Documents/databases/data.db, their
/// settings or their history.
class ThrowAwayHome
{
public:
    ThrowAwayHome()
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string pattern = (ec ? std::filesystem::path("/tmp") : base) / "tessarly-test-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a throw-away home folder for the test\n");
            std::abort(); // never fall back to the real one
        }
        m_path = pattern;
        setenv("HOME", m_path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_path + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_path + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_path + "/.cache").c_str(), 1);
    }
    ~ThrowAwayHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ThrowAwayHome(const ThrowAwayHome&) = delete;
    ThrowAwayHome& operator=(const ThrowAwayHome&) = delete;

private:
    std::string m_path;
};

} // namespace

bool tessarly::test::registerTest(const char* file, TestMain main)
{
    registered().push_back({file, main});
    return true;
}

int main(int argc, char* argv[])
{
    if (argc < 2 || argv[1][0] == '-') {
        list(argv[0], "usage: TEST [Qt Test arguments]");
        return 2;
    }
    std::vector<tessarly::test::TestMain> found;
    bool known = false;
    for (const Source& source : sources) {
        if (std::strcmp(source.test, argv[1]) != 0)
            continue;
        known = true;
        for (const Registered& r : registered()) {
            if (fileName(r.file) == fileName(source.file))
                found.push_back(r.main);
        }
    }
    if (!known) {
        list(argv[0], "no such test");
        return 2;
    }
    if (found.size() != 1) {
        std::fprintf(stderr, "%s: %s has %zu test classes (QTEST_MAIN) in its sources, not one\n",
                     argv[0], argv[1], found.size());
        return 2;
    }
    // The test sees its own name as the program's (as when it had an executable of its own:
    // the application's name comes from it), and the rest as it was given.
    std::vector<char*> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    const ThrowAwayHome home;
    return found.front()(argc - 1, args.data());
}
