#include "ErrorDialog.h"

#include "views/Theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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

} // namespace

ErrorDialog::ErrorDialog(const QString& failureText, QWidget* parent) : QDialog(parent)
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
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* box = new OutlinedBox(this);
    box->setObjectName(u"errorBox"_s);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(18, 18, 18, 18);

    // Plain text, never rich text: the failure text comes from a server and is shown as is,
    // line breaks and indentation included.
    m_text = new QLabel;
    m_text->setObjectName(u"errorText"_s);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(failureText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setCursor(Qt::IBeamCursor);
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, QColor::fromRgba(colors::red));
    textPalette.setColor(QPalette::Text, QColor::fromRgba(colors::red));
    m_text->setPalette(textPalette);
    QFont textFont = m_text->font();
    textFont.setPixelSize(14);
    m_text->setFont(textFont);

    // A long body scrolls inside the box rather than pushing the dialog off the screen.
    auto* scroll = new QScrollArea(box);
    scroll->setObjectName(u"errorScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_text->setAutoFillBackground(false);
    scroll->setWidget(m_text);
    const int textWidth = minimumWidth() - 2 * 24 - 2 * 18;
    const int wanted = QFontMetrics(textFont)
                           .boundingRect(QRect(0, 0, textWidth, 100000),
                                         Qt::TextWordWrap | Qt::AlignLeft, failureText)
                           .height() +
                       2;
    // Exactly as tall as the text, up to a limit beyond which the box scrolls.
    scroll->setFixedHeight(qBound(20, wanted, 320));
    boxLayout->addWidget(scroll);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(box);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* close = new QPushButton(u"Tutup"_s, this);
    close->setObjectName(u"tutupButton"_s);
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setDefault(true);
    QFont closeFont = close->font();
    closeFont.setPixelSize(14);
    closeFont.setWeight(QFont::Medium);
    close->setFont(closeFont);
    QPalette closePalette = close->palette();
    closePalette.setColor(QPalette::ButtonText, QColor::fromRgba(colors::primary));
    close->setPalette(closePalette);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(close);
    layout->addLayout(actions);

    // The wrapping title makes the natural height depend on the width: size for the width
    // the dialog opens at, so no empty band is left over.
    resize(minimumWidth(), layout->totalHeightForWidth(minimumWidth()));
}

QString ErrorDialog::failureText() const
{
    return m_text->text();
}

} // namespace tessarly
