// "Impor…" and "Ekspor…" on the Data page: the file dialog, the preview that writes nothing,
// the import on "Impor" with the shown tab loading the new links, "Batal", and an export.
#include "app/TransferDialogs.h"
#include "app/PageArea.h"
#include "app/RootPage.h"
#include "app/Sidebar.h"
#include "base/Clock.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "probe/HttpEngine.h"
#include "storage/DbHelper.h"
#include "transfer/LinkTransfer.h"

#include "LinkFixture.h"
#include "TempDocuments.h"
#include "Wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

// Waits with a time limit before touching result(), which would otherwise block without end if the
// storage never answered. A timeout ends the whole run, as there is no value to return.
template <typename T> T resultOf(const QFuture<T>& future)
{
    if (!waitFor(future))
        qFatal("a storage operation did not finish");
    return future.result();
}

// Returns the full path for handing to previewImport(). A failed or short write stops the run,
// because a preview of a partial file would give misleading counts.
QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = QDir(TempDocuments::current()->homePath()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// One storage serves all cases, while a case builds its own RootPage on it. The order matters:
// initTestCase() stores old.test, and the preview case expects to find that link alone before it
// adds new.test.
class TransferDialogsTest final : public QObject
{
    Q_OBJECT

    DbHelper m_storage;
    HttpEngine m_engine; // the Home cards'

    // Reads the links straight from storage instead of from the page, so the checks do not depend
    // on what a tab has loaded. The url is dereferenced unchecked, which holds because the links
    // stored here have one.
    QStringList storedUrls()
    {
        QStringList urls;
        for (const ApiData& link : resultOf(transfer::storedLinks(m_storage)))
            urls << *link.url;
        return urls;
    }

private Q_SLOTS:
    // QtTest calls this once, before the first case. The link it stores is the duplicate that the
    // import preview has to skip.
    void initTestCase()
    {
        resultOf(m_storage.createApi(LinkFixture(u"old"_s).url(u"https://old.test/"_s)));
    }

    void buttonsBesideTambahApiOpenTheDialogs()
    {
        RootPage root(m_storage, ProbeServices{Clock::system(), m_engine});
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Entry 1 of the sidebar leads to the Data page; the cast below gives null if another page
        // is current.
        QTest::mouseClick(root.sidebar()->entryButton(1), Qt::LeftButton);
        auto* page = qobject_cast<DataPage*>(root.pageArea()->currentPage());
        QVERIFY(page);
        auto* tambah = page->findChild<QToolButton*>(u"tambahApiButton"_s);
        auto* impor = page->findChild<QToolButton*>(u"imporButton"_s);
        auto* ekspor = page->findChild<QToolButton*>(u"eksporButton"_s);
        QVERIFY(tambah && impor && ekspor);
        QCOMPARE(impor->text(), u"Impor…"_s);
        QCOMPARE(ekspor->text(), u"Ekspor…"_s);
        // Beside "Tambah Api", on its line, before it.
        QTRY_VERIFY(impor->isVisible() && ekspor->isVisible());
        // geometry() is relative to the parent widget, so these comparisons count on the three
        // buttons sharing one parent. Centres are compared rather than tops, so a difference in
        // height alone does not matter.
        QCOMPARE(impor->geometry().center().y(), tambah->geometry().center().y());
        QVERIFY(impor->geometry().right() < ekspor->geometry().left());
        QVERIFY(ekspor->geometry().right() < tambah->geometry().left());

        // Tab walks the row from left to right.
        QApplication::setActiveWindow(&root);
        // Keyboard focus belongs to the active window; until the window is active, focusWidget()
        // would not report the button and the Tab checks would fail.
        QVERIFY(QTest::qWaitForWindowActive(&root));
        impor->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), impor);
        QTest::keyClick(impor, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ekspor);
        QTest::keyClick(ekspor, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tambah);

        // The click has to return while the chooser is still open, so that the test can find and
        // reject it; a chooser with its own blocking loop would hold the test here.
        QTest::mouseClick(impor, Qt::LeftButton);
        auto* chooser = root.findChild<QFileDialog*>(u"imporFileDialog"_s);
        QVERIFY(chooser);
        QTRY_VERIFY(chooser->isVisible());
        chooser->reject();

        QTest::mouseClick(ekspor, Qt::LeftButton);
        // The dialog is asked for straight after the click, so it has to exist by then; its
        // appearance on screen may take a little longer.
        QDialog* exportDialog = root.transferDialogs()->exportDialog();
        QVERIFY(exportDialog);
        QTRY_VERIFY(exportDialog->isVisible());
        exportDialog->reject();
    }

    // Goes through the same file twice, once cancelled and once confirmed, and reads the storage
    // after each step to show that confirming is what writes.
    void previewWritesNothingUntilImpor()
    {
        RootPage root(m_storage, ProbeServices{Clock::system(), m_engine});
        root.show();
        QTest::mouseClick(root.sidebar()->entryButton(1), Qt::LeftButton);
        auto* page = qobject_cast<DataPage*>(root.pageArea()->currentPage());
        QVERIFY(page);
        TransferDialogs* dialogs = root.transferDialogs();
        // Both spies are made before the first preview, so no signal can slip by; they count over
        // both rounds.
        QSignalSpy previewed(dialogs, &TransferDialogs::importPreviewed);
        QSignalSpy finished(dialogs, &TransferDialogs::importFinished);

        const QString path = writeFile(u"links.txt"_s, "https://old.test/\nhttps://new.test/\n"
                                                       "ftp://no.test/\n");
        dialogs->previewImport(path);
        QTRY_COMPARE(previewed.size(), 1);
        QDialog* dialog = dialogs->importDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>(u"imporSummary"_s)->text(),
                 u"list of URLs: 1 added, 1 skipped, 1 refused"_s);
        const QString report = dialog->findChild<QPlainTextEdit*>(u"imporReport"_s)->toPlainText();
        QVERIFY(report.contains(u"added    line 2: https://new.test/"_s));
        QVERIFY(report.contains(u"skipped  line 1: https://old.test/"_s));
        QVERIFY(report.contains(u"refused  line 3:"_s));
        QCOMPARE(storedUrls(), QStringList{u"https://old.test/"_s}); // nothing written yet

        // "Batal" leaves everything as it was.
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"imporCancel"_s), Qt::LeftButton);
        // Closing is awaited, because the dialog may go after the click has returned;
        // importDialog() gives null once it is gone.
        QTRY_VERIFY(!dialogs->importDialog());
        QCOMPARE(storedUrls(), QStringList{u"https://old.test/"_s});

        // Again, and "Impor": stored, the dialog closes, the shown tab loads afresh.
        dialogs->previewImport(path);
        // The same spy has already counted the cancelled preview, so the second one brings it to
        // 2.
        QTRY_COMPARE(previewed.size(), 2);
        // A QPointer becomes null when the widget is destroyed, so a tab that was merely hidden or
        // kept and refreshed would fail the later check.
        const QPointer<QWidget> tabBefore(page->currentTab());
        QTest::mouseClick(dialogs->importDialog()->findChild<QPushButton*>(u"imporConfirm"_s),
                          Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        // The first argument of the signal says whether the import succeeded; the signal alone
        // would not tell.
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QTRY_VERIFY(!dialogs->importDialog());
        // The order counts too: the imported link comes after the one that was there before.
        QCOMPARE(storedUrls(), (QStringList{u"https://old.test/"_s, u"https://new.test/"_s}));
        QVERIFY(!tabBefore); // replaced by a tab that loaded the list again
        QVERIFY(page->currentTab());
    }

    void fileThatCannotBeReadSaysWhy()
    {
        RootPage root(m_storage, ProbeServices{Clock::system(), m_engine});
        TransferDialogs* dialogs = root.transferDialogs();
        QSignalSpy previewed(dialogs, &TransferDialogs::importPreviewed);
        // The JSON breaks off inside the array, so it fails to parse as a whole and no row can be
        // judged. The preview signal is still expected, since the dialog is where the user learns
        // the reason.
        dialogs->previewImport(writeFile(u"broken.json"_s, "{\"links\": [1,"));
        QTRY_COMPARE(previewed.size(), 1);
        QDialog* dialog = dialogs->importDialog();
        QVERIFY(dialog->findChild<QLabel*>(u"imporSummary"_s)
                    ->text()
                    .startsWith(u"Cannot import: the JSON cannot be read"_s));
        // With nothing readable to import, confirming must not be possible; the user can just
        // close the dialog.
        QVERIFY(!dialog->findChild<QPushButton*>(u"imporConfirm"_s)->isEnabled());
        dialog->reject();
    }

    void exportWritesTheChosenFormat()
    {
        RootPage root(m_storage, ProbeServices{Clock::system(), m_engine});
        TransferDialogs* dialogs = root.transferDialogs();
        QSignalSpy finished(dialogs, &TransferDialogs::exportFinished);
        // Opens the dialog directly, without the Data page or its button, so the root window need
        // not be shown.
        dialogs->startExport();
        QDialog* dialog = dialogs->exportDialog();
        QVERIFY(dialog);
        auto* format = dialog->findChild<QComboBox*>(u"eksporFormat"_s);
        // findText() gives -1 for a missing entry, which would clear the selection, so the format
        // has to be listed under exactly this name.
        format->setCurrentIndex(format->findText(u"prometheus"_s));
        const QString folder = TempDocuments::current()->homePath() + u"/prom"_s;
        // The path is typed into the field, which avoids a file chooser. For this format it names
        // a folder, and the export has to create it if it is not there.
        dialog->findChild<QLineEdit*>(u"eksporPath"_s)->setText(folder);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"eksporConfirm"_s), Qt::LeftButton);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        for (const QString& name : {u"blackbox.yml"_s, u"targets.json"_s, u"prometheus.yml"_s})
            QVERIFY2(QFile::exists(folder + u'/' + name), qPrintable(name));
        // The dialog has to stay open after the export, unlike the import dialog, because the
        // summary and the report are shown in it and are read here through the pointer taken
        // earlier.
        QVERIFY(dialog->findChild<QLabel*>(u"eksporSummary"_s)->text().startsWith(u"Exported "_s));
        QVERIFY(dialog->findChild<QPlainTextEdit*>(u"eksporReport"_s)
                    ->toPlainText()
                    .contains(u"at most 5 redirects"_s));
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(TransferDialogsTest)
#include "TransferDialogsTest.moc"
