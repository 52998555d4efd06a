#include "InputTextWidget.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
constexpr int labelGap = 3;    // between the label's last line and the outline
constexpr int labelInset = 2;  // the label's left edge, a hair inside the outline's
constexpr int editInset = 4;   // the text input's left and right edge inside the outline
constexpr int textPadding = 3; // the text input's own padding
constexpr int lineMargin = 2;  // QLineEdit's fixed margin around its text
constexpr int errorGap = 4;
constexpr int errorHeight = 28; // two lines of the 11 px message
constexpr qreal radius = 6;
const QColor outlineColour = QColor::fromRgb(colors::grey);
const QColor labelColour = QColor::fromRgb(colors::grey700);
const QColor hintColour = QColor::fromRgb(colors::grey);
const QColor errorColour = QColor::fromRgb(colors::red700);

/// Lays `text` out in lines of at most `width`. Labels such as "Max timeout(miliseconds)" may
/// break before their bracket, which line breaking does not allow after a letter; a word still
/// too long for a line is broken where the line ends.
QStringList wrap(const QString& text, const QFont& font, qreal width)
{
    QString breakable;
    breakable.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'(' && i > 0 && text.at(i - 1).isLetterOrNumber())
            breakable += QChar(0x200B); // zero-width space: a break opportunity, drawn as nothing
        breakable += text.at(i);
    }
    QTextLayout layout(breakable, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        QString piece = breakable.mid(line.textStart(), line.textLength()).trimmed();
        piece.remove(QChar(0x200B));
        if (!piece.isEmpty())
            lines << piece;
    }
    layout.endLayout();
    return lines;
}
} // namespace

InputTextWidget::InputTextWidget(const QString& label, const QString& hint,
                                 Capitalization capitalization, Keyboard keyboard, QWidget* parent)
    : QWidget(parent), m_label(label), m_hint(hint)
{
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"input"_s);
    m_edit->setFrame(false);
    // Stored texts can be longer than QLineEdit's default 32767 characters; a field that cut
    // them would write the shortened text back on "Update".
    m_edit->setMaxLength(std::numeric_limits<int>::max());
    m_edit->setAccessibleName(label);
    m_edit->setAccessibleDescription(hint);
    m_edit->setToolTip(label + u'\n' + hint);
    m_edit->setStyleSheet(
        u"QLineEdit { background: transparent; padding: 0 %1px; }"_s.arg(textPadding));
    m_edit->setFont(pixelFont(m_edit->font(), textPixelSize));

    // Qt has a hint to stop automatic capitals but none for capitalising each word; for those
    // fields the input method keeps its own default.
    Qt::InputMethodHints hints = Qt::ImhNone;
    if (capitalization == Capitalization::none)
        hints |= Qt::ImhNoAutoUppercase;
    if (keyboard == Keyboard::number)
        hints |= Qt::ImhPreferNumbers;
    m_edit->setInputMethodHints(hints);
    m_edit->installEventFilter(this);
    // Widths come from the form's shares alone, not from the texts inside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_edit->setMinimumWidth(0);

    m_error = new QLabel(this);
    m_error->setObjectName(u"error"_s);
    m_error->setFont(pixelFont(font(), 11));
    m_error->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::red700)));
    // The duration fields are about as narrow as the message: it may wrap to a second line,
    // for which room is kept from the start so that nothing shifts when it appears.
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setMinimumWidth(0);

    m_labelHeight = labelHeightForWidth(width());
    setFixedHeight(totalHeight());

    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        update(); // the hint shows only while the field is empty
        // Once a field has been flagged, its message goes as soon as the rule passes.
        if (m_failed && !m_edit->text().isEmpty())
            validate();
    });
}

QString InputTextWidget::errorText() const
{
    return m_error->text();
}

bool InputTextWidget::validate()
{
    m_failed = m_edit->text().isEmpty();
    m_error->setText(m_failed ? u"Input required"_s : QString());
    update();
    return !m_failed;
}

QStringList InputTextWidget::labelLines() const
{
    return wrap(m_label, pixelFont(font(), labelPixelSize), width() - labelInset);
}

int InputTextWidget::labelHeightForWidth(int width) const
{
    const QFont labelFont = pixelFont(font(), labelPixelSize);
    const qsizetype lines =
        std::max<qsizetype>(1, wrap(m_label, labelFont, width - labelInset).size());
    return int(lines) * QFontMetrics(labelFont).lineSpacing();
}

void InputTextWidget::setLabelHeight(int height)
{
    if (height == m_labelHeight)
        return;
    m_labelHeight = height;
    setFixedHeight(totalHeight());
    placeChildren();
    update();
}

int InputTextWidget::totalHeight() const
{
    return m_labelHeight + labelGap + boxHeight + errorGap + errorHeight;
}

QSize InputTextWidget::sizeHint() const
{
    return {160, totalHeight()};
}

QSize InputTextWidget::minimumSizeHint() const
{
    return {0, totalHeight()};
}

QRectF InputTextWidget::outline() const
{
    return QRectF(0.5, m_labelHeight + labelGap + 0.5, width() - 1, boxHeight - 1);
}

QRect InputTextWidget::hintRect() const
{
    // Where the typed text starts and ends, so the hint reads as the text's stand-in.
    const int inset = editInset + textPadding + lineMargin;
    return QRect(inset, m_labelHeight + labelGap + 3, std::max(0, width() - 2 * inset),
                 boxHeight - 6);
}

QStringList InputTextWidget::hintLines() const
{
    // As many lines as the box holds; where the hint goes on, the last line ends in "…" after
    // its last whole word that leaves room for it (the tool tip carries the whole hint).
    const QFont hintFont = pixelFont(font(), hintPixelSize);
    const QFontMetrics metrics(hintFont);
    const QRect room = hintRect();
    const int maxLines = std::max(1, room.height() / metrics.lineSpacing());
    QStringList lines = wrap(m_hint, hintFont, room.width());
    if (lines.size() > maxLines) {
        lines = lines.mid(0, maxLines);
        QString last = lines.last();
        const QString ellipsis = u"\u2026"_s;
        while (metrics.horizontalAdvance(last + ellipsis) > room.width() && last.contains(u' '))
            last.truncate(last.lastIndexOf(u' '));
        lines.last() = metrics.elidedText(last + ellipsis, Qt::ElideRight, room.width());
    }
    return lines;
}

void InputTextWidget::placeChildren()
{
    const int top = m_labelHeight + labelGap;
    m_edit->setGeometry(editInset, top + 1, std::max(0, width() - 2 * editInset), boxHeight - 2);
    m_error->setGeometry(3, top + boxHeight + errorGap, std::max(0, width() - 3), errorHeight);
}

void InputTextWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
    Q_EMIT widthChanged();
}

bool InputTextWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_edit)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update();
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A held Enter (the one that opened the form, say) must not walk on by itself.
            if (!key->isAutoRepeat())
                Q_EMIT enterPressed();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void InputTextWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = m_edit->hasFocus();
    QColor colour = outlineColour;
    if (m_failed)
        colour = errorColour;
    else if (focused)
        colour = QColor::fromRgb(colors::primary);

    const QRectF box = outline();
    painter.setPen(QPen(colour, focused || m_failed ? 2 : 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(
        box.adjusted(focused ? 0.5 : 0, focused ? 0.5 : 0, focused ? -0.5 : 0, focused ? -0.5 : 0),
        radius, radius);

    // The label, whole, over as many lines as the width asks; its last line sits on the box.
    const QFont labelFont = pixelFont(font(), labelPixelSize);
    const QFontMetrics labelMetrics(labelFont);
    const QStringList lines = labelLines();
    painter.setFont(labelFont);
    painter.setPen(m_failed || focused ? colour : labelColour);
    int y = m_labelHeight - int(lines.size()) * labelMetrics.lineSpacing();
    for (const QString& line : lines) {
        painter.drawText(QRect(labelInset, y, width() - labelInset, labelMetrics.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += labelMetrics.lineSpacing();
    }

    if (m_edit->text().isEmpty()) {
        const QFont hintFont = pixelFont(font(), hintPixelSize);
        const QFontMetrics hintMetrics(hintFont);
        const QStringList hint = hintLines();
        const QRect room = hintRect();
        painter.setFont(hintFont);
        painter.setPen(hintColour);
        const int height = int(hint.size()) * hintMetrics.lineSpacing();
        int top = room.top() + (room.height() - height) / 2;
        for (const QString& line : hint) {
            painter.drawText(QRect(room.left(), top, room.width(), hintMetrics.lineSpacing()),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            top += hintMetrics.lineSpacing();
        }
    }
}

} // namespace tessarly
