#include "views/LongText.h"
#include "views/ElidedLabel.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

constexpr QChar ellipsis(0x2026);

/// What a tool tip reads as, without its markup and break opportunities.
QString plain(const QString& toolTip)
{
    return QTextDocumentFragment::fromHtml(toolTip).toPlainText().remove(QChar(0x200B));
}

/// A URL of `size` characters with no spaces, its start and end easy to tell apart.
QString longUrl(qsizetype size)
{
    QString url = u"https://example.test/start?"_s;
    while (url.size() < size - 4)
        url += u"k=v&"_s;
    url.truncate(size - 4);
    return url + u"/END"_s;
}

} // namespace

class LongTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void elidesWhatShowsOnly_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("right, short") << int(Qt::ElideRight) << qsizetype(40);
        QTest::newRow("middle, short") << int(Qt::ElideMiddle) << qsizetype(40);
        QTest::newRow("right, 8 MB") << int(Qt::ElideRight) << qsizetype(8 << 20);
        QTest::newRow("middle, 8 MB") << int(Qt::ElideMiddle) << qsizetype(8 << 20);
    }

    void elidesWhatShowsOnly()
    {
        QFETCH(int, mode);
        QFETCH(qsizetype, size);
        const QString text = longUrl(size);
        const QFontMetrics metrics(QApplication::font());
        const auto elide = Qt::TextElideMode(mode);
        const QString shown = elidedLine(metrics, text, elide, 200);
        if (size < 100) // short texts as QFontMetrics elides them
            QCOMPARE(shown, metrics.elidedText(text, elide, 200));
        QVERIFY(shown.contains(ellipsis));
        QVERIFY(metrics.horizontalAdvance(shown) <= 200);
        QVERIFY(shown.startsWith(u"https://"_s));
        QCOMPARE(shown.endsWith(u"/END"_s), elide == Qt::ElideMiddle);
        // Line breaks read as spaces.
        QCOMPARE(elidedLine(metrics, u"a\nb"_s, elide, 200), u"a b"_s);
    }

    void toolTipWrapsEscapesAndCaps()
    {
        // Markup in a stored text is shown as it is.
        QCOMPARE(plain(wrappedToolTip(u"<b>x</b> & y"_s)), u"<b>x</b> & y"_s);
        QVERIFY(wrappedToolTip(QString()).isEmpty());
        // A 40k URL: its start, then "…".
        const QString url = longUrl(40027);
        QCOMPARE(plain(wrappedToolTip(url)), url.left(toolTipCharacters) + ellipsis);

        // Shown, it wraps to a width that fits on the screen, over many lines.
        QWidget anchor;
        anchor.resize(200, 100);
        anchor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&anchor));
        QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), wrappedToolTip(url), &anchor);
        QTRY_VERIFY(QToolTip::isVisible());
        QWidget* tip = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
        }
        QVERIFY(tip);
        const int screenWidth = anchor.screen()->geometry().width();
        QVERIFY2(tip->width() < screenWidth * 3 / 4,
                 qPrintable(u"%1 of %2"_s.arg(tip->width()).arg(screenWidth)));
        QVERIFY(tip->height() > 5 * tip->fontMetrics().height());
        QToolTip::hideText();
    }

    void labelWithMegabytesStaysQuick()
    {
        // Laying out the whole of an 8 MB text took seconds on every paint.
        const QString text = longUrl(8 << 20);
        QWidget host;
        host.resize(300, 40);
        auto* label = new ElidedLabel(QString(), &host);
        label->setGeometry(0, 0, 300, 30);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QElapsedTimer clock;
        clock.start();
        label->setText(text);
        for (int i = 0; i < 20; ++i)
            label->grab();
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(label->isElided());
        QVERIFY(label->displayedText().endsWith(ellipsis));
        QCOMPARE(plain(label->toolTip()), text.left(toolTipCharacters) + ellipsis);
        QVERIFY(label->sizeHint().width() < 10000);
    }
};

QTEST_MAIN(LongTextTest)
#include "LongTextTest.moc"
