// The user's choices: what is read back from a damaged settings file, the settings window
// reading and writing them, and the autostart entry written and removed in a temporary
// config folder (the test's XDG_CONFIG_HOME).
#include "app/Autostart.h"
#include "app/Preferences.h"
#include "app/SettingsDialog.h"

#include "TempDocuments.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessarly;
using namespace Qt::StringLiterals;

namespace {

QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s;
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// Types `text` over the spin box's contents and presses Enter, as a user would.
void typeInto(QSpinBox* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace

class SettingsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QDir(autostartFolder()).removeRecursively();
        QFile::remove(autostartFolder());
    }

    void keepWatchingFallsBackToOff_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("want");
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("text yes") << QVariant(u" Yes "_s) << true;
        QTest::newRow("text false") << QVariant(u"false"_s) << false;
        QTest::newRow("garbage") << QVariant(u"sometimes"_s) << false;
        QTest::newRow("a number not 0 or 1") << QVariant(7) << false;
        QTest::newRow("huge text") << QVariant(QString(100000, u'x')) << false;
    }

    void certificateWarningFallsBackTo14_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("want");
        QTest::newRow("missing") << QVariant() << 14;
        QTest::newRow("stored") << QVariant(30) << 30;
        QTest::newRow("never") << QVariant(u"0"_s) << 0;
        QTest::newRow("the longest") << QVariant(3650) << 3650;
        QTest::newRow("beyond") << QVariant(3651) << 14;
        QTest::newRow("negative") << QVariant(-1) << 14;
        QTest::newRow("garbage") << QVariant(u"soon"_s) << 14;
    }

    void certificateWarningFallsBackTo14()
    {
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        auto settings = std::make_unique<QSettings>(dir.filePath(u"t.ini"_s), QSettings::IniFormat);
        if (stored.isValid())
            settings->setValue(u"checks/certWarnDays"_s, stored);
        Preferences preferences(std::move(settings));
        QTEST(preferences.certWarnDays(), "want");
        preferences.setCertWarnDays(99999); // the dialog's box stops at 3650; a caller too
        QCOMPARE(preferences.certWarnDays(), 3650);
        QSettings reread(dir.filePath(u"t.ini"_s), QSettings::IniFormat);
        QCOMPARE(
            Preferences(std::make_unique<QSettings>(dir.filePath(u"t.ini"_s), QSettings::IniFormat))
                .certWarnDays(),
            3650);
    }

    void keepWatchingFallsBackToOff()
    {
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        auto settings = std::make_unique<QSettings>(dir.filePath(u"t.ini"_s), QSettings::IniFormat);
        if (stored.isValid())
            settings->setValue(u"window/keepWatchingWhenClosed"_s, stored);
        settings->sync();
        QTEST(Preferences::readKeepWatching(*settings), "want");

        // What the preferences write reads back the same.
        Preferences preferences(std::move(settings));
        QTEST(preferences.keepWatching(), "want");
        preferences.setKeepWatching(!preferences.keepWatching());
        QSettings reread(dir.filePath(u"t.ini"_s), QSettings::IniFormat);
        QCOMPARE(Preferences::readKeepWatching(reread), preferences.keepWatching());
        // The earlier "when the window is closed" key was carried over once, and is gone.
        QVERIFY(!reread.contains(u"window/keepWatchingWhenClosed"_s));
        QCOMPARE(reread.value(u"watching/background"_s).toBool(), preferences.keepWatching());
    }

    void historyBudgetFallsBackToAGibibyte_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("want");
        const qint64 gib = qint64(1) << 30;
        QTest::newRow("missing") << QVariant() << gib;
        QTest::newRow("512 MiB") << QVariant(512) << qint64(512) * 1024 * 1024;
        QTest::newRow("as text") << QVariant(u"64"_s) << qint64(64) * 1024 * 1024;
        QTest::newRow("no limit") << QVariant(0) << qint64(0);
        QTest::newRow("negative") << QVariant(-5) << gib;
        QTest::newRow("garbage") << QVariant(u"lots"_s) << gib;
        QTest::newRow("beyond a petabyte") << QVariant(u"99999999999999999"_s) << gib;
    }

    void historyBudgetFallsBackToAGibibyte()
    {
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        auto settings = std::make_unique<QSettings>(dir.filePath(u"t.ini"_s), QSettings::IniFormat);
        if (stored.isValid())
            settings->setValue(u"history/budgetMiB"_s, stored);
        settings->sync();
        Preferences preferences(std::move(settings));
        QTEST(preferences.historyBudgetBytes(), "want");
    }

    void dialogShowsWritesAndFollowsTheSettings()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"t.ini"_s);
        {
            QSettings damaged(file, QSettings::IniFormat);
            damaged.setValue(u"alerts/enabled"_s, u"perhaps"_s);
            damaged.setValue(u"alerts/failuresToDown"_s, u"two"_s);
            damaged.setValue(u"alerts/successesToUp"_s, 42);
            damaged.setValue(u"history/record"_s, u"maybe"_s);
            damaged.setValue(u"view/compact"_s, u"sometimes"_s);
        }
        Preferences preferences(std::make_unique<QSettings>(file, QSettings::IniFormat));
        QCOMPARE(preferences.fileName(), file);
        QSignalSpy alertsChanged(&preferences, &Preferences::alertsChanged);
        QSignalSpy recordChanged(&preferences, &Preferences::recordHistoryChanged);
        QWidget window;
        window.resize(600, 400);
        window.show();
        SettingsDialog dialog(preferences, true, &window);
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Damaged values show as the defaults (and the too-large one as the largest).
        QVERIFY(dialog.alertsBox()->isChecked());
        QCOMPARE(dialog.failuresBox()->value(), 2);
        QCOMPARE(dialog.successesBox()->value(), 10);
        QCOMPARE(dialog.failuresBox()->minimum(), 1);
        QCOMPARE(dialog.failuresBox()->maximum(), 10);
        QVERIFY(!dialog.keepWatchingBox()->isChecked());
        QVERIFY(dialog.recordHistoryBox()->isChecked()); // on unless clearly off
        QCOMPARE(dialog.recordHistoryBox()->text(), u"Record history"_s);
        QVERIFY(!dialog.compactLayoutBox()->isChecked());   // off unless clearly on
        QCOMPARE(dialog.historyBudgetBox()->value(), 1024); // a GiB unless changed

        // The history's budget applies when the number is whole: the "2" of "2048" alone
        // would delete most of a large history.
        QSignalSpy budgetChanged(&preferences, &Preferences::historyBudgetChanged);
        typeInto(dialog.historyBudgetBox(), u"2048"_s);
        QCOMPARE(budgetChanged.size(), 1);
        QCOMPARE(budgetChanged.at(0).at(0).toLongLong(), qint64(2048) * 1024 * 1024);
        QCOMPARE(preferences.historyBudgetBytes(), qint64(2048) * 1024 * 1024);
        typeInto(dialog.historyBudgetBox(), u"0"_s);
        QCOMPARE(preferences.historyBudgetBytes(), qint64(0)); // no limit but the time limits
        QCOMPARE(dialog.historyBudgetBox()->text(), u"no limit"_s);

        // A typed number applies on Enter, and Enter leaves the window open.
        typeInto(dialog.failuresBox(), u"7"_s);
        QCOMPARE(preferences.alerts().failuresToDown, 7);
        QVERIFY(dialog.isVisible());
        QCOMPARE(alertsChanged.size(), 1);
        // Out of range cannot be typed in: "0" is refused, "99" stops at one digit.
        typeInto(dialog.successesBox(), u"0"_s);
        QVERIFY(dialog.successesBox()->value() >= 1);
        typeInto(dialog.successesBox(), u"99"_s);
        QCOMPARE(dialog.successesBox()->value(), 9);
        QCOMPARE(preferences.alerts().successesToUp, 9);
        QVERIFY(dialog.isVisible());

        dialog.alertsBox()->click();
        QVERIFY(!preferences.alerts().enabled);
        dialog.keepWatchingBox()->click();
        QVERIFY(preferences.keepWatching());
        dialog.recordHistoryBox()->click();
        QVERIFY(!preferences.recordHistory());
        QCOMPARE(recordChanged.size(), 1);
        QCOMPARE(recordChanged.at(0).at(0).toBool(), false);
        QSignalSpy compactChanged(&preferences, &Preferences::compactLayoutChanged);
        dialog.compactLayoutBox()->click();
        QVERIFY(preferences.compactLayout());
        QCOMPARE(compactChanged.size(), 1);
        {
            QSettings stored(file, QSettings::IniFormat);
            QCOMPARE(stored.value(u"alerts/failuresToDown"_s).toInt(), 7);
            QCOMPARE(stored.value(u"alerts/successesToUp"_s).toInt(), 9);
            QCOMPARE(stored.value(u"alerts/enabled"_s).toBool(), false);
            QVERIFY(Preferences::readKeepWatching(stored));
            QCOMPARE(stored.value(u"history/record"_s).toBool(), false);
            QCOMPARE(stored.value(u"view/compact"_s).toBool(), true);
            QCOMPARE(stored.value(u"history/budgetMiB"_s).toLongLong(), 0);
            QVERIFY(!Preferences(std::make_unique<QSettings>(file, QSettings::IniFormat))
                         .recordHistory());
        }

        // A change made elsewhere (the tray menu) shows in the open window.
        preferences.setKeepWatching(false);
        QVERIFY(!dialog.keepWatchingBox()->isChecked());
        preferences.setFailuresToDown(3);
        QCOMPARE(dialog.failuresBox()->value(), 3);
        preferences.setRecordHistory(true);
        QVERIFY(dialog.recordHistoryBox()->isChecked());

        // Without a tray there is nothing to keep watching from.
        dialog.setCanKeepWatching(false);
        QVERIFY(!dialog.keepWatchingBox()->isEnabled());

        // Esc closes; the changes stay.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(preferences.alerts().failuresToDown, 3);
    }

    // Every wrapped note is shown whole, at the window's narrowest and with the long "no tray"
    // text, and after the window was made as small as it goes.
    void notesAreNeverCutOff_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }

    void notesAreNeverCutOff()
    {
        QFETCH(bool, tray);
        QTemporaryDir dir;
        Preferences preferences(
            std::make_unique<QSettings>(dir.filePath(u"t.ini"_s), QSettings::IniFormat));
        SettingsDialog dialog(preferences, tray);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.resize(dialog.minimumSize());
        QCoreApplication::processEvents();
        const auto notes = dialog.findChildren<QLabel*>();
        int checked = 0;
        for (const QLabel* note : notes) {
            if (!note->wordWrap() || !note->isVisible())
                continue;
            ++checked;
            QVERIFY2(note->height() >= note->heightForWidth(note->width()),
                     qPrintable(note->text()));
        }
        QVERIFY(checked >= 2);
    }

    void autostartEntryIsWrittenAndRemoved()
    {
        const QString binary = u"/opt/My Apps/tessarly"_s;
        Autostart autostart(binary);
        const QString path = autostartFolder() + u"/app.tessarly.Tessarly.desktop"_s;
        QCOMPARE(autostart.location(), path);
        QVERIFY(!autostart.isEnabled());

        QVERIFY2(autostart.setEnabled(true), qPrintable(autostart.errorString()));
        QVERIFY(autostart.isEnabled());
        const QString entry = readAll(path);
        // The installed entry's fields, with Exec running this binary.
        const QStringList lines = entry.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), u"[Desktop Entry]"_s);
        for (const QString& field : {u"Type=Application"_s, u"Name=Tessarly"_s,
                                     u"Icon=app.tessarly.Tessarly"_s, u"Terminal=false"_s})
            QVERIFY2(lines.contains(field), qPrintable(entry));
        QCOMPARE(lines.filter(QRegularExpression(u"^\\s*Exec\\s*="_s)),
                 QStringList{u"Exec=\"/opt/My Apps/tessarly\""_s});

        QVERIFY(autostart.setEnabled(false));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!autostart.isEnabled());
        QVERIFY(autostart.setEnabled(false)); // nothing to remove is fine

        // A desktop's startup settings may hide the entry instead of deleting it.
        QVERIFY(autostart.setEnabled(true));
        QFile hidden(path);
        QVERIFY(hidden.open(QIODevice::Append));
        hidden.write("Hidden = true\n");
        hidden.close();
        QVERIFY(!autostart.isEnabled());
        QVERIFY(autostart.setEnabled(true)); // written afresh, shown again
        QVERIFY(autostart.isEnabled());
    }

    void startAtLoginThroughTheDialogReadsBackFailures()
    {
        QTemporaryDir dir;
        Preferences preferences(
            std::make_unique<QSettings>(dir.filePath(u"t.ini"_s), QSettings::IniFormat),
            Autostart(u"/usr/bin/tessarly"_s));
        SettingsDialog dialog(preferences, true);
        dialog.show();
        QVERIFY(!dialog.startAtLoginBox()->isChecked());
        dialog.startAtLoginBox()->click();
        QVERIFY(preferences.startAtLogin());
        QVERIFY(QFile::exists(autostartFolder() + u"/app.tessarly.Tessarly.desktop"_s));
        dialog.startAtLoginBox()->click();
        QVERIFY(!QFile::exists(autostartFolder() + u"/app.tessarly.Tessarly.desktop"_s));

        // The folder cannot be made (a file is in its place): the check stays off and says why.
        QVERIFY(QDir(autostartFolder()).removeRecursively());
        QFile blocker(autostartFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        dialog.startAtLoginBox()->click();
        QVERIFY(!preferences.startAtLogin());
        QVERIFY(!dialog.startAtLoginBox()->isChecked());
        QVERIFY(!dialog.problemLabel()->isHidden());
        QVERIFY(dialog.problemLabel()->text().contains(u"autostart"_s));
    }

    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/usr/bin/tessarly"_s << u"\"/usr/bin/tessarly\""_s;
        QTest::newRow("space") << u"/opt/My Apps/t"_s << u"\"/opt/My Apps/t\""_s;
        // Inside quotes " ` $ \ take a backslash; the string's own escaping doubles every
        // backslash again, so a literal backslash is written as four.
        QTest::newRow("double quote") << u"/a\"b"_s << u"\"/a\\\\\"b\""_s;
        QTest::newRow("dollar and backtick") << u"/$HOME/`x`"_s << u"\"/\\\\$HOME/\\\\`x\\\\`\""_s;
        QTest::newRow("backslash") << u"/a\\b"_s << u"\"/a\\\\\\\\b\""_s;
        QTest::newRow("percent") << u"/100%/t"_s << u"\"/100%%/t\""_s;
        QTest::newRow("line break") << u"/a\nb"_s << u"\"/a\\nb\""_s;
        QTest::newRow("non-ASCII") << u"/home/zoë/t"_s << u"\"/home/zoë/t\""_s;
    }

    void execArgumentQuoting()
    {
        QFETCH(QString, binary);
        QTEST(Autostart::quotedExecArgument(binary), "exec");
        // The entry stays one Exec line whatever the path holds.
        const QString entry = Autostart::desktopEntry(binary);
        QCOMPARE(entry.count(u"\nExec="_s), 1);
        QVERIFY(entry.contains(u"\nExec="_s + Autostart::quotedExecArgument(binary) + u'\n'));
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(SettingsTest)
#include "SettingsTest.moc"
