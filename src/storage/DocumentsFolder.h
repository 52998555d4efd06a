#pragma once

#include <QString>

namespace tessarly {

/// The user's Documents folder (on Windows the known folder FOLDERID_Documents of the current
/// user). Throws PlatformException when it cannot be found:
/// - lookup failed with E_FAIL or E_INVALIDARG: code "Win32 Error", message "Error code 0x...";
/// - any other failure: message "Unable to get application documents directory".
QString documentsFolder();

} // namespace tessarly
