#include "views/LoadingWidget.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr int boxSide = 150;
constexpr qreal boxRadius = 12.0;
constexpr int dotsWidth = 64;
constexpr int dotsHeight = 32;
constexpr qreal dotDiameter = 16.0;
constexpr int messagePixelSize = 18;

/// The three dots; they read the box's clock each time they paint.
class BouncingDots final : public QWidget
{
public:
    explicit BouncingDots(const LoadingWidget* box, QWidget* parent) : QWidget(parent), m_box(box)
    {
        setFixedSize(dotsWidth, dotsHeight);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(colors::primary));
        const qreal t = m_box->clockValue();
        // Three equal slots across the area; each dot is centred in its slot.
        const qreal slot = qreal(width()) / 3.0;
        for (int i = 0; i < 3; ++i) {
            const qreal radius = dotDiameter / 2.0 * LoadingWidget::dotScale(i, t);
            if (radius <= 0.0)
                continue;
            painter.drawEllipse(QPointF(slot * (i + 0.5), height() / 2.0), radius, radius);
        }
    }

private:
    const LoadingWidget* m_box;
};

} // namespace

LoadingWidget::LoadingWidget(const std::optional<QString>& message, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"loadingWidget"_s);
    setFixedSize(boxSide, boxSide);

    m_dots = new BouncingDots(this, this);
    m_dots->setObjectName(u"loadingDots"_s);

    m_message = new QLabel(this);
    m_message->setObjectName(u"loadingMessage"_s);
    m_message->setAlignment(Qt::AlignCenter);
    setPixelFont(m_message, messagePixelSize);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colors::grey));
    m_message->setPalette(palette);
    // Without a message the line stays, empty, so the dots do not jump when one arrives.
    m_message->setMinimumHeight(m_message->fontMetrics().height());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addWidget(m_message);
    column->addStretch(1);

    setMessage(message);
}

LoadingWidget::~LoadingWidget()
{
    FrameTicker::instance().remove(this);
}

void LoadingWidget::setMessage(const std::optional<QString>& message)
{
    // Only the text changes: the clock belongs to the box being shown, not to its content.
    m_message->setText(message.value_or(QString()));
}

QString LoadingWidget::messageText() const
{
    return m_message->text();
}

qreal LoadingWidget::dotScale(int index, qreal t)
{
    return (std::sin(2.0 * std::numbers::pi * (t - 0.2 * index)) + 1.0) / 2.0;
}

qint64 LoadingWidget::clockElapsed() const
{
    return m_clock.isValid() ? m_clock.elapsed() : -1;
}

qreal LoadingWidget::clockValue() const
{
    const qint64 elapsed = clockElapsed();
    return elapsed < 0 ? 0.0 : qreal(elapsed % cycleMs) / cycleMs;
}

void LoadingWidget::onFrame()
{
    // Only the dots move; the box and the message stay as they are.
    m_dots->update();
}

void LoadingWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()), boxRadius, boxRadius);
}

void LoadingWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_clock.isValid())
        m_clock.start();
    FrameTicker::instance().add(this);
}

void LoadingWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hidden (or taken off the window): the animation stops and starts from 0 next time.
    FrameTicker::instance().remove(this);
    m_clock.invalidate();
}

} // namespace tessarly
