#pragma once

// The one assertion of the fuzz targets. A broken invariant aborts, so libFuzzer keeps the
// input as a reproducer and a corpus replay fails with the file that broke it.

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace tessarly::fuzz {

/// The file being replayed (set by the replay runner; libFuzzer names the input itself).
inline const char* currentInput = nullptr;

[[noreturn]] inline void fail(const char* what, const char* file, int line,
                              const QString& detail = {})
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    if (currentInput)
        std::fprintf(stderr, "  input: %s\n", currentInput);
    std::fflush(stderr);
    std::abort();
}

} // namespace tessarly::fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::tessarly::fuzz::fail(#cond, __FILE__, __LINE__);                                     \
    } while (0)

// Same, with a text that shows the values involved (built only when the check fails).
#define FUZZ_CHECK_SAY(cond, detail)                                                               \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::tessarly::fuzz::fail(#cond, __FILE__, __LINE__, (detail));                           \
    } while (0)
