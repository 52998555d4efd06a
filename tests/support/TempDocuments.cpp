#include "TempDocuments.h"

#include <QDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tessarly::test {

namespace {
TempDocuments* s_current = nullptr;
}

TempDocuments::TempDocuments()
{
    if (!m_dir.isValid()) {
        std::fprintf(stderr, "TempDocuments: cannot create a temporary folder\n");
        std::abort(); // a test must never fall back to the real Documents folder
    }
    // QStandardPaths takes Documents from XDG_CONFIG_HOME/user-dirs.dirs, else HOME/Documents;
    // an empty config folder leaves HOME/Documents.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + u"/.config"_s));
    // The history file (AppDataLocation) goes there too, never to the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + u"/.local/share"_s));
    s_current = this;
}

TempDocuments::~TempDocuments()
{
    if (s_current == this)
        s_current = nullptr;
}

TempDocuments* TempDocuments::current()
{
    return s_current;
}

QString TempDocuments::documentsPath() const
{
    return QDir(m_dir.path()).filePath(u"Documents"_s);
}

QString TempDocuments::databasePath() const
{
    return QDir(documentsPath()).filePath(u"databases/data.db"_s);
}

} // namespace tessarly::test
