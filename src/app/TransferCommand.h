#pragma once

#include <optional>

namespace tessarly {

/// The command-line side of moving links in and out, run without any window:
///
///     tessarly --import FILE
///     tessarly --export json|csv|prometheus|gatus PATH
///
/// Returns the process's exit code when the arguments ask for one of these, nothing otherwise
/// (the window starts as usual). Exit codes: 0 done; 1 nothing was written (the file, the
/// storage or the target failed; the reason is printed); 2 the command was not understood;
/// 3 the import was stored but some rows were refused (each is listed).
std::optional<int> runTransferCommand(int argc, char* argv[]);

} // namespace tessarly
