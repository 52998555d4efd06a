/*
 * Asks the platform for the Documents folder: the known-folder call on Windows, QStandardPaths
 * elsewhere, with only one definition compiled. A failed lookup becomes a PlatformException in
 * both.
 */
#include "DocumentsFolder.h"

#include "PlatformException.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <QStandardPaths>
#endif

using namespace Qt::StringLiterals;

namespace tessarly {

#ifdef Q_OS_WIN

QString documentsFolder()
{
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(hr)) {
        CoTaskMemFree(path); // the call asks for this even when it fails
        if (hr == E_FAIL || hr == E_INVALIDARG) {
            // The cast to quint32 keeps a negative HRESULT from printing with a minus sign: E_FAIL
            // gives "Error code 0x80004005".
            throw PlatformException(
                u"Win32 Error"_s, u"Error code 0x"_s + QString::number(quint32(hr), 16).toUpper());
        }
        throw PlatformException(QString(), u"Unable to get application documents directory"_s);
    }
    const QString folder = QString::fromWCharArray(path);
    // The shell allocated this buffer, so it is freed once the QString has its own copy.
    CoTaskMemFree(path);
    return folder;
}

#else

QString documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        throw PlatformException(QString(), u"Unable to get application documents directory"_s);
    return folder;
}

#endif

} // namespace tessarly
