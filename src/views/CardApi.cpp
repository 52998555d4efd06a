/*
 * Builds and paints the frame of one link: a title block and a timer part side by side, with a
 * status view and a timer view that the caller supplies. The constructor lays out both parts once
 * and then hands the two views to the same setters that later replace them. Name and url live only
 * in their labels, so the getters read them back from there. Border colour and highlight strength
 * are kept as members; changing either just schedules a repaint, and paintEvent works out outline
 * and fill from them each time.
 */
#include "views/CardApi.h"

#include "views/ElidedLabel.h"
#include "views/RatioRowLayout.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
constexpr int titleShares = 5;
constexpr int timerShares = 3;
constexpr qreal radius = 8.0;
constexpr qreal outlineWidth = 0.3;
constexpr qreal highlightOutlineWidth = 2.0;

// Blends each channel, alpha included, in a straight line: 1.0 to 0.2 at t = 0.5 gives 0.6. It
// does not limit t itself; setHighlight keeps the strength within 0 to 1.
QColor mixed(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}
} // namespace

// The two views are held by QPointer because code outside the card can reach and destroy them; the
// pointer then turns null instead of dangling.
struct CardApi::Parts
{
    QWidget* titleBlock = nullptr;
    QHBoxLayout* titleRow = nullptr;
    QVBoxLayout* texts = nullptr;
    ElidedLabel* name = nullptr;
    ElidedLabel* url = nullptr;
    QPointer<QWidget> statusView;

    QWidget* timerPart = nullptr;
    QHBoxLayout* timerRow = nullptr;
    QPointer<QWidget> timerView;
};

CardApi::CardApi(const QString& name, const QString& url, QWidget* statusView, QWidget* timerView,
                 const QColor& borderColor, QWidget* parent)
    : QFrame(parent), m_borderColor(borderColor), m_parts(std::make_unique<Parts>())
{
    setObjectName(u"cardApi"_s);
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Left part: a list entry, title over subtitle, the status view at its right end.
    m_parts->titleBlock = new QWidget(this);
    m_parts->titleBlock->setObjectName(u"cardTitleBlock"_s);
    m_parts->titleRow = new QHBoxLayout(m_parts->titleBlock);
    m_parts->titleRow->setContentsMargins(16, 10, 8, 10);
    m_parts->titleRow->setSpacing(12);

    auto* texts = new QVBoxLayout;
    m_parts->texts = texts;
    texts->setSpacing(2);
    m_parts->name = new ElidedLabel(name, m_parts->titleBlock);
    m_parts->name->setObjectName(u"cardName"_s);
    setPixelFont(m_parts->name, 16, QFont::Medium);
    m_parts->name->setColor(QColor::fromRgba(colors::primaryText));

    m_parts->url = new ElidedLabel(url, m_parts->titleBlock);
    m_parts->url->setObjectName(u"cardUrl"_s);
    setPixelFont(m_parts->url, 14);
    m_parts->url->setColor(QColor::fromRgba(colors::secondaryText));

    // Equal stretches above and below keep the two text lines together in the vertical centre.
    texts->addStretch(1);
    texts->addWidget(m_parts->name);
    texts->addWidget(m_parts->url);
    texts->addStretch(1);
    // Only the texts stretch, which pushes a status view added after them to the right end.
    m_parts->titleRow->addLayout(texts, 1);

    // Right part: the timer view at the right edge, centred vertically.
    m_parts->timerPart = new QWidget(this);
    m_parts->timerPart->setObjectName(u"cardTimerPart"_s);
    m_parts->timerRow = new QHBoxLayout(m_parts->timerPart);
    m_parts->timerRow->setContentsMargins(8, 8, 16, 8);
    m_parts->timerRow->setSpacing(0);
    m_parts->timerRow->addStretch(1);

    auto* row = new RatioRowLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_parts->titleBlock, titleShares);
    row->addWidget(m_parts->timerPart, timerShares);

    // Comes last because the setters add the views to titleRow and timerRow, which must exist by
    // then.
    setStatusView(statusView);
    setTimerView(timerView);
}

// Out of line, where Parts is complete.
CardApi::~CardApi() = default;

void CardApi::setStatusView(QWidget* view)
{
    // Setting the current view again must stop here; otherwise the view would be deleted and its
    // dead pointer put back in the row.
    if (view == m_parts->statusView)
        return;
    // Deleting a widget also takes it out of its layout. Deleting null does nothing, and a null
    // view leaves the place empty.
    delete m_parts->statusView.data();
    m_parts->statusView = view;
    if (view)
        m_parts->titleRow->addWidget(view, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void CardApi::setTimerView(QWidget* view)
{
    if (view == m_parts->timerView)
        return;
    delete m_parts->timerView.data();
    m_parts->timerView = view;
    if (view)
        m_parts->timerRow->addWidget(view, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void CardApi::setBorderColor(const QColor& color)
{
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    update();
}

void CardApi::setHighlight(qreal strength)
{
    // Clamped before the comparison, so 1.5 on a fully highlighted card causes no repaint.
    strength = std::clamp<qreal>(strength, 0, 1);
    if (strength == m_highlight)
        return;
    m_highlight = strength;
    update();
}

// Sets every value for both looks, so it can be switched back and forth. The status and timer
// views themselves are not resized here.
void CardApi::setCompact(bool compact)
{
    m_parts->titleRow->setContentsMargins(compact ? 12 : 16, compact ? 2 : 10, 8, compact ? 2 : 10);
    m_parts->texts->setSpacing(compact ? 0 : 2);
    setPixelFont(m_parts->name, compact ? 14 : 16, QFont::Medium);
    setPixelFont(m_parts->url, compact ? 12 : 14);
    m_parts->timerRow->setContentsMargins(8, compact ? 2 : 8, compact ? 10 : 16, compact ? 2 : 8);
}

void CardApi::setName(const QString& name)
{
    m_parts->name->setText(name);
}

void CardApi::setUrl(const QString& url)
{
    m_parts->url->setText(url);
}

QString CardApi::name() const
{
    return m_parts->name->text();
}

QString CardApi::url() const
{
    return m_parts->url->text();
}

QWidget* CardApi::statusView() const
{
    return m_parts->statusView;
}

QWidget* CardApi::timerView() const
{
    return m_parts->timerView;
}

QWidget* CardApi::titleBlock() const
{
    return m_parts->titleBlock;
}

QWidget* CardApi::timerPart() const
{
    return m_parts->timerPart;
}

void CardApi::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = m_borderColor;
    qreal width = outlineWidth;
    QColor fill = Qt::white;
    if (m_highlight > 0) {
        const QColor accent = QColor::fromRgba(colors::primary);
        // A card without an outline grows one from a transparent primary.
        QColor from = border.isValid() ? border : accent;
        // At strength 0.5 such an outline has the primary colour at half its alpha, so it fades in
        // without a jump.
        if (!border.isValid())
            from.setAlphaF(0);
        border = mixed(from, accent, m_highlight);
        // Strength 0.5 gives 0.3 + 1.7 * 0.5 = 1.15.
        width = outlineWidth + (highlightOutlineWidth - outlineWidth) * m_highlight;
        fill = mixed(fill, QColor::fromRgb(colors::blue50), m_highlight);
    }
    // Inset by half the outline so the whole stroke lies inside the widget.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPen pen(border, width);
    // Any highlight has made the border valid by now, so only a card at strength 0 without a
    // border colour is drawn with no outline.
    painter.setPen(border.isValid() ? pen : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

} // namespace tessarly
