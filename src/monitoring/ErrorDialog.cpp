#include "ErrorDialog.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

/// The box around the failure text: a red outline 0.5 wide with corners of radius 12.
class OutlinedBox final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(colors::red), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
    }
};

// How much text the view takes before the dialog is shown, and per turn of the event loop
// after that (in characters, and at most this long per turn).
constexpr qsizetype firstSlice = 16 * 1024;
constexpr qsizetype laterSlice = 8 * 1024;
constexpr qint64 sliceBudgetMs = 8;
// A cut in a long line is moved back to just after a space when one is this close.
constexpr qsizetype spaceLookBack = 512;

bool isLineBreak(QChar c)
{
    // What the text document takes as the end of a paragraph.
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

} // namespace

/// The read-only view of the failure text: whatever is selected is copied (or dragged) as the
/// failure text itself, not as the display lines the document holds.
class FailureTextView final : public QPlainTextEdit
{
public:
    explicit FailureTextView(const ErrorDialog& dialog) : m_dialog(dialog) {}

protected:
    QMimeData* createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        auto* data = new QMimeData;
        data->setText(m_dialog.failureTextBetween(cursor.selectionStart(), cursor.selectionEnd()));
        return data;
    }

private:
    const ErrorDialog& m_dialog;
};

ErrorDialog::ErrorDialog(const QString& failureText, QWidget* parent)
    : ErrorDialog(failureText, QString(), parent)
{}

ErrorDialog::ErrorDialog(const QString& failureText, const QString& detail, QWidget* parent)
    : QDialog(parent), m_failureText(failureText)
{
    setObjectName(u"errorDialog"_s);
    setModal(true);
    setWindowTitle(u"Oops..something wrong happened!!!"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(540);
    QPalette dialogPalette = palette();
    dialogPalette.setColor(QPalette::Window, Qt::white);
    setPalette(dialogPalette);
    setAutoFillBackground(true);
    setMaximumWidth(720);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto* icon = new QLabel(this);
    icon->setObjectName(u"errorIcon"_s);
    icon->setFont(iconFont(100));
    icon->setText(QString(QChar(icons::warning)));
    QPalette iconPalette = icon->palette();
    iconPalette.setColor(QPalette::WindowText, QColor::fromRgba(colors::red));
    icon->setPalette(iconPalette);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto* title = new QLabel(u"Oops..something wrong happened!!!"_s, this);
    title->setObjectName(u"errorTitle"_s);
    setPixelFont(title, 22, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* box = new OutlinedBox(this);
    box->setObjectName(u"errorBox"_s);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(18, 18, 18, 18);

    // Plain text, never rich text: the failure text comes from a server and is shown as is,
    // line breaks and indentation included. The view looks like text written in the box: no
    // frame, no background, no margin of its own, and a scroll bar only when the text is
    // taller than the box may grow.
    m_view = new FailureTextView(*this);
    m_view->setObjectName(u"errorText"_s);
    m_view->setReadOnly(true);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setTabChangesFocus(true);
    m_view->setUndoRedoEnabled(false);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->document()->setDocumentMargin(0);
    m_view->setAutoFillBackground(false);
    m_view->viewport()->setAutoFillBackground(false);
    QPalette textPalette = m_view->palette();
    textPalette.setColor(QPalette::Text, QColor::fromRgba(colors::red));
    textPalette.setColor(QPalette::Base, Qt::transparent);
    m_view->setPalette(textPalette);
    setPixelFont(m_view, 14);
    m_view->setAccessibleName(tr("Failure text"));

    // Like the text it replaces, it shows no caret; the selection still starts at the top.
    m_view->setCursorWidth(0);

    splitIntoLines();
    loadSome(firstSlice);
    m_view->setTextCursor(QTextCursor(m_view->document()));

    // Exactly as tall as the text, up to a limit beyond which the box scrolls. Only the
    // lines that fit under the limit are measured.
    const int textWidth = minimumWidth() - 2 * 24 - 2 * 18;
    m_view->setFixedHeight(qBound(20, wantedTextHeight(textWidth, 320) + 2, 320));
    boxLayout->addWidget(m_view);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(box);
    if (!detail.isEmpty()) {
        auto* details = new QLabel(u"Details: "_s + detail, this);
        details->setObjectName(u"errorDetail"_s);
        details->setTextFormat(Qt::PlainText); // words from a server or a library, shown as is
        details->setWordWrap(true);
        details->setTextInteractionFlags(Qt::TextSelectableByMouse);
        details->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey700)));
        setPixelFont(details, 13);
        layout->addWidget(details);
    }

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* close = new QPushButton(u"Tutup"_s, this);
    close->setObjectName(u"tutupButton"_s);
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setDefault(true);
    setPixelFont(close, 14, QFont::Medium);
    QPalette closePalette = close->palette();
    closePalette.setColor(QPalette::ButtonText, QColor::fromRgba(colors::primary));
    close->setPalette(closePalette);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(close);
    layout->addLayout(actions);

    // The wrapping title makes the natural height depend on the width: size for the width
    // the dialog opens at, so no empty band is left over.
    resize(minimumWidth(), layout->totalHeightForWidth(minimumWidth()));

    // The rest of a long text goes into the view a slice per turn of the event loop, so the
    // window keeps answering while it fills.
    m_loader = new QTimer(this);
    m_loader->setSingleShot(true);
    m_loader->setInterval(0);
    connect(m_loader, &QTimer::timeout, this, &ErrorDialog::loadMoreLater);
    if (!isTextLoaded())
        m_loader->start();
}

ErrorDialog::~ErrorDialog() = default;

QPlainTextEdit* ErrorDialog::textView() const
{
    return m_view;
}

void ErrorDialog::splitIntoLines()
{
    const QChar* const text = m_failureText.constData();
    const qsizetype size = m_failureText.size();
    qsizetype lineStart = 0;
    qsizetype docPos = 0;
    const auto addLine = [&](qsizetype from, qsizetype length) {
        m_textStart.push_back(from);
        m_docStart.push_back(docPos);
        docPos += length + 1;
    };
    for (;;) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < size && !isLineBreak(text[lineEnd]))
            ++lineEnd;
        // A long line is cut into display lines of at most maxDisplayLine characters, after
        // a space when there is one near the cut and never inside a surrogate pair.
        qsizetype from = lineStart;
        do {
            qsizetype to = lineEnd;
            if (to - from > maxDisplayLine) {
                to = from + maxDisplayLine;
                for (qsizetype back = to; back > to - spaceLookBack; --back) {
                    if (text[back - 1] == u' ') {
                        to = back;
                        break;
                    }
                }
                if (text[to - 1].isHighSurrogate())
                    --to;
            }
            addLine(from, to - from);
            from = to;
        } while (from < lineEnd);
        if (lineEnd >= size)
            break;
        // "\r\n" is one break, as the text document reads it.
        lineStart = lineEnd + 1;
        if (text[lineEnd] == u'\r' && lineStart < size && text[lineStart] == u'\n')
            ++lineStart;
    }
    m_docLength = docPos - 1;
}

qsizetype ErrorDialog::lineLength(size_t line) const
{
    const qsizetype end = line + 1 < m_docStart.size() ? m_docStart[line + 1] - 1 : m_docLength;
    return end - m_docStart[line];
}

void ErrorDialog::loadSome(qsizetype chars)
{
    if (isTextLoaded())
        return;
    QString slice;
    slice.reserve(qMin(chars, m_docLength) + 1);
    while (m_loadedLines < m_docStart.size() && (slice.isEmpty() || slice.size() < chars)) {
        if (m_loadedLines > 0)
            slice += u'\n';
        slice +=
            QStringView(m_failureText).mid(m_textStart[m_loadedLines], lineLength(m_loadedLines));
        ++m_loadedLines;
    }
    QTextCursor end(m_view->document());
    end.movePosition(QTextCursor::End);
    end.insertText(slice);
}

void ErrorDialog::loadMoreLater()
{
    QElapsedTimer spent;
    spent.start();
    while (!isTextLoaded() && spent.elapsed() < sliceBudgetMs)
        loadSome(laterSlice);
    if (!isTextLoaded())
        m_loader->start();
}

int ErrorDialog::wantedTextHeight(int width, int cap) const
{
    // The same line breaking and line heights as the view's own layout, for the first lines
    // only: it stops as soon as the text is taller than the cap.
    QTextOption option = m_view->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal height = 0;
    for (size_t i = 0; i < m_docStart.size() && height <= cap; ++i) {
        QTextLayout layout(m_failureText.mid(m_textStart[i], lineLength(i)), m_view->font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid() && height <= cap;
             line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
            if (line.leading() < 0)
                height += std::ceil(line.leading());
        }
        layout.endLayout();
    }
    return static_cast<int>(std::ceil(height));
}

qsizetype ErrorDialog::failureTextPos(qsizetype docPos) const
{
    // The display line that holds the position, then the same offset in the failure text; a
    // position on a line's break is the end of that line.
    const auto next = std::upper_bound(m_docStart.begin(), m_docStart.end(), docPos);
    const size_t line = next == m_docStart.begin() ? 0 : (next - m_docStart.begin()) - 1;
    return m_textStart[line] + qBound<qsizetype>(0, docPos - m_docStart[line], lineLength(line));
}

QString ErrorDialog::failureTextBetween(qsizetype docFrom, qsizetype docTo) const
{
    if (docTo <= docFrom)
        return {};
    const qsizetype from = failureTextPos(docFrom);
    // All of what the view holds so far is all of the text, even while the rest is loading.
    const qsizetype loadedEnd = m_view->document()->characterCount() - 1;
    const qsizetype to =
        docFrom == 0 && docTo >= loadedEnd ? m_failureText.size() : failureTextPos(docTo);
    return m_failureText.mid(from, to - from);
}

} // namespace tessarly
