#include "InputTextWidget.h"

#include "views/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
constexpr int kFieldHeight = 48;
constexpr int kLabelPixelSize = 12;
constexpr int kTopRoom = 8; // half the floating label sits above the outline
constexpr qreal kRadius = 6;
const QColor kOutline(0x9E, 0x9E, 0x9E);
const QColor kLabelColour(0x61, 0x61, 0x61);
const QColor kHintColour(0x9E, 0x9E, 0x9E);
} // namespace

InputTextWidget::InputTextWidget(const QString& label, const QString& hint,
                                 Capitalization capitalization, Keyboard keyboard, QWidget* parent)
    : QWidget(parent), m_label(label)
{
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"input"_s);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(hint);
    m_edit->setAccessibleName(label);
    m_edit->setToolTip(label);
    m_edit->setStyleSheet(u"QLineEdit { background: transparent; padding: 0 4px; }"_s);
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::PlaceholderText, kHintColour);
    m_edit->setPalette(palette);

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
    QFont errorFont = font();
    errorFont.setPixelSize(11);
    m_error->setFont(errorFont);
    m_error->setStyleSheet(u"color: #D32F2F;"_s);
    // The duration fields are about as narrow as the message: it may wrap to a second line,
    // for which room is kept from the start so that nothing shifts when it appears.
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setFixedHeight(28);
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_error->setMinimumWidth(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kTopRoom, 0, 0);
    layout->setSpacing(4);
    auto* fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(10, 0, 10, 0);
    m_edit->setFixedHeight(kFieldHeight);
    fieldRow->addWidget(m_edit);
    layout->addLayout(fieldRow);
    auto* errorRow = new QHBoxLayout;
    errorRow->setContentsMargins(3, 0, 0, 0);
    errorRow->addWidget(m_error);
    layout->addLayout(errorRow);

    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        applyFont();
        // Once a field has been flagged, its message goes as soon as the rule passes.
        if (m_failed && !m_edit->text().isEmpty())
            validate();
    });
    connect(m_edit, &QLineEdit::returnPressed, this, &InputTextWidget::submitted);
    applyFont();
}

QString InputTextWidget::hint() const
{
    return m_edit->placeholderText();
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

void InputTextWidget::applyFont()
{
    // The hint is drawn in the field's font, so the empty field carries the smaller one.
    QFont f = m_edit->font();
    f.setPixelSize(m_edit->text().isEmpty() ? hintPixelSize : textPixelSize);
    if (f != m_edit->font())
        m_edit->setFont(f);
}

QRectF InputTextWidget::outline() const
{
    return QRectF(0.5, kTopRoom + 0.5, width() - 1, kFieldHeight - 1);
}

bool InputTextWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void InputTextWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = m_edit->hasFocus();
    QColor colour = kOutline;
    if (m_failed)
        colour = QColor(0xD3, 0x2F, 0x2F);
    else if (focused)
        colour = QColor::fromRgb(colors::primary);

    const QRectF box = outline();
    painter.setPen(QPen(colour, focused || m_failed ? 2 : 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(
        box.adjusted(focused ? 0.5 : 0, focused ? 0.5 : 0, focused ? -0.5 : 0, focused ? -0.5 : 0),
        kRadius, kRadius);

    // The label floats in a gap of the outline's top edge.
    QFont labelFont = font();
    labelFont.setPixelSize(kLabelPixelSize);
    const QFontMetrics metrics(labelFont);
    const int room = std::max(0, width() - 24);
    const QString text = metrics.elidedText(m_label, Qt::ElideRight, room);
    const QRectF labelRect(10, 0, metrics.horizontalAdvance(text) + 8, 2 * kTopRoom + 1);
    painter.fillRect(labelRect, Qt::white); // the form always lies on the white sheet
    painter.setFont(labelFont);
    painter.setPen(m_failed ? colour : (focused ? colour : kLabelColour));
    painter.drawText(labelRect, Qt::AlignCenter, text);
}

} // namespace tessarly
