#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtTest/qtest.h>

namespace tessarly::test {

/// Points the user's Documents folder (and so <Documents>/databases/data.db) at a fresh
/// temporary folder for the life of this object, so storage-touching tests never see the real
/// ~/Documents. It must exist before anything asks for the folder; on Linux it sets HOME and
/// XDG_CONFIG_HOME (which QStandardPaths reads) and so must be created before the
/// Q(Core)Application. The usual way is the main macro below:
///
///     class MyTest : public QObject { ... };
///     TESSARLY_TEMP_DOCUMENTS_MAIN(MyTest)   // in place of QTEST_MAIN(MyTest)
///     #include "MyTest.moc"
///
/// and, inside the test, TempDocuments::current()->databasePath() for the file's place.
/// A storage (DbHelper) keeps its connection for its own life, so a test that needs a fresh
/// database makes a fresh TempDocuments and a fresh storage (see tests/storage's fault test).
class TempDocuments
{
public:
    TempDocuments();
    ~TempDocuments();
    TempDocuments(const TempDocuments&) = delete;
    TempDocuments& operator=(const TempDocuments&) = delete;

    /// The instance made by the main macro (or the latest one constructed), or nullptr.
    static TempDocuments* current();

    bool isValid() const { return m_dir.isValid(); }
    QString homePath() const { return m_dir.path(); }
    /// <temp>/Documents (not created: storage makes it on first open).
    QString documentsPath() const;
    /// <temp>/Documents/databases/data.db
    QString databasePath() const;

private:
    QTemporaryDir m_dir;
};

} // namespace tessarly::test

/// QTEST_MAIN with a temporary Documents folder set up before the application object.
#define TESSARLY_TEMP_DOCUMENTS_MAIN(TestObject)                                                   \
    QTEST_MAIN_WRAPPER(TestObject, ::tessarly::test::TempDocuments tessarlyTempDocuments;          \
                       QTEST_MAIN_SETUP())
