/*
 * Draws a modal sheet over a window and moves it with one number, m_shown, which runs from 0
 * (below the edge) to 1 (fully up). The animation and the mouse drag both write m_shown, and
 * placePanel() turns it into the panel's position while paintEvent() draws the dimming, the white
 * sheet and the grip around that panel. Each way of closing goes through dismiss(), which gives
 * the focus back, starts the slide out and emits closed(). The end of that slide deletes the
 * sheet.
 */
#include "BottomSheet.h"

#include "views/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
constexpr int handleArea = 22; // the grip at the top of the sheet
constexpr int sideMargin = 24;
constexpr int bottomMargin = 20;
constexpr qreal cornerRadius = 20;
constexpr int fullDim = qAlpha(colors::scrim); // black at 54 %
} // namespace

// The returned pointer is good only until the sheet has slid away, so callers connect to closed()
// at once rather than keep it.
BottomSheet* BottomSheet::open(QWidget* anchor, QWidget* content)
{
    Q_ASSERT(anchor && content);
    return new BottomSheet(anchor->window(), content);
}

BottomSheet::BottomSheet(QWidget* window, QWidget* content)
    : QWidget(window), m_content(content), m_window(window)
{
    setObjectName(u"bottomSheet"_s);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    m_panel = new QWidget(this);
    m_panel->setObjectName(u"sheetPanel"_s);
    auto* layout = new QVBoxLayout(m_panel);
    // The top margin keeps the content clear of the grip, which paintEvent() draws on the sheet
    // beneath the panel.
    layout->setContentsMargins(sideMargin, handleArea, sideMargin, bottomMargin);
    layout->addWidget(content, 0, Qt::AlignHCenter);

    m_animation = new QVariantAnimation(this);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toReal();
        // While open the dimming can only deepen, so a panel dragged to 0.7 and springing back
        // does not make the window flicker. Once closing it can only fade, following the panel
        // down.
        if (m_open)
            m_dim = std::max(m_dim, m_shown);
        else
            m_dim = std::min(m_dim, m_shown);
        placePanel();
        update();
    });

    // The sheet follows the window's size for as long as it is up, and its content's: a
    // form whose fields settle their height once laid out gets the room it asks for.
    window->installEventFilter(this);
    m_panel->installEventFilter(this);
    setGeometry(window->rect());
    // Must be read before the content takes the keyboard below, or dismiss() would have nowhere
    // outside the sheet to return the focus to.
    m_previousFocus = QApplication::focusWidget();
    show();
    raise();
    placePanel();
    // The content's first field takes the keyboard.
    if (content->focusProxy())
        content->setFocus(Qt::PopupFocusReason);
    else
        focusNextPrevChild(true);
    animateTo(1, slideInMs, false);
}

BottomSheet::~BottomSheet()
{
    // The pointer is already null when the window itself is being destroyed and takes the sheet,
    // its child, with it.
    if (m_window)
        m_window->removeEventFilter(this);
}

BottomSheet* BottomSheet::of(const QWidget* widget)
{
    // The search starts at the parent, so a sheet passed in is not reported as being inside
    // itself. With nested parents the nearest sheet wins.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(w))
            return sheet;
    }
    return nullptr;
}

void BottomSheet::dismiss(const std::optional<QString>& result)
{
    if (!m_open)
        return;
    // Cleared before anything else, so a slot on closed() that calls dismiss() again returns at
    // the guard above.
    m_open = false;
    m_dragging = false;
    // Let the window take clicks again at once, while the sheet slides away.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Focus moves out before the panel is disabled, because Qt passes focus on by itself when the
    // widget holding it is disabled.
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    else if (hasFocus() || isAncestorOf(QApplication::focusWidget()))
        QApplication::focusWidget()->clearFocus();
    m_panel->setEnabled(false);
    // The time shrinks with the distance left: 200 ms from fully up, 100 ms from half way, and
    // never under 40 ms.
    const int duration = int(200 * std::max<qreal>(m_shown, 0.2));
    animateTo(0, duration, true);
    Q_EMIT closed(result);
}

int BottomSheet::panelHeight() const
{
    const int wanted = m_panel->layout()->sizeHint().height();
    // Leaves 40 px of window above a tall form: one that wants 700 px in a 600 px window gets 560.
    // The floor of 120 wins in very low windows, even past the window's top.
    return std::min(wanted, std::max(120, height() - 40));
}

int BottomSheet::openTop() const
{
    return height() - panelHeight();
}

void BottomSheet::placePanel()
{
    const int width = std::min(this->width(), m_panel->layout()->sizeHint().width());
    const int h = panelHeight();
    // In a 600 px high window, a 400 px panel shown at 0.25 gets y = 500, so 100 px of it are
    // visible. The panel keeps its full height and is cut off by the edge, not squeezed.
    const int y = height() - int(std::lround(h * m_shown));
    m_panel->setGeometry((this->width() - width) / 2, y, width, h);
}

void BottomSheet::animateTo(qreal shown, int durationMs, bool thenDelete)
{
    m_animation->stop();
    // Starting from the present position lets a move that was interrupted half way go on without a
    // jump.
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(shown);
    m_animation->setDuration(std::max(1, durationMs));
    m_animation->setEasingCurve(thenDelete ? QEasingCurve::InCubic : QEasingCurve::OutCubic);
    // Drops the connection of an earlier call, so that only a closing move ends in deletion.
    disconnect(m_animation, &QVariantAnimation::finished, this, nullptr);
    if (thenDelete)
        connect(m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    m_animation->start();
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        // During a drag layout requests are passed over below, as the next mouse move places the
        // panel anyway.
        placePanel();
    } else if (watched == m_panel && event->type() == QEvent::LayoutRequest && !m_dragging) {
        // After the panel's own layout has taken the new size hints in.
        QMetaObject::invokeMethod(
            this, [this] { placePanel(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(fullDim * m_dim))));

    const QRectF sheet = QRectF(m_panel->geometry());
    QPainterPath path;
    // The rectangle reaches 20 px below the panel, which pushes the lower rounded corners past the
    // window's edge once the sheet is up. Only the top corners show.
    path.addRoundedRect(sheet.adjusted(0, 0, 0, cornerRadius), cornerRadius, cornerRadius);
    painter.fillPath(path, Qt::white);

    // The grip that tells the user the sheet can be dragged.
    const QRectF grip(sheet.center().x() - 16, sheet.top() + 9, 32, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(colors::grey400));
    painter.drawRoundedRect(grip, 2, 2);
}

void BottomSheet::mousePressEvent(QMouseEvent* event)
{
    // Presses on the dimmed area are swallowed: the sheet stays open.
    event->accept();
    if (!m_open || event->button() != Qt::LeftButton ||
        !m_panel->geometry().contains(event->position().toPoint()))
        return;
    // Otherwise a running slide would keep overwriting m_shown while the hand moves it.
    m_animation->stop();
    m_dragging = true;
    m_pressY = event->position().y();
    m_shownAtPress = m_shown;
    m_clock.start();
    m_samples.clear();
    m_samples.emplace_back(0, m_pressY);
}

void BottomSheet::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_dragging)
        return;
    const qreal y = event->position().y();
    const qreal h = std::max(1, panelHeight());
    // Measured from the press, not from the last move, so rounding does not add up. With a 400 px
    // panel, 80 px down from fully up gives 0.8; dragging above the top stays at 1.
    m_shown = std::clamp(m_shownAtPress - (y - m_pressY) / h, 0.0, 1.0);
    m_samples.emplace_back(m_clock.elapsed(), y);
    // Only the last moments of the drag tell how fast the hand was moving at release.
    while (m_samples.size() > 2 && m_samples.back().first - m_samples.front().first > 100)
        m_samples.pop_front();
    placePanel();
    update();
}

void BottomSheet::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    m_samples.emplace_back(m_clock.elapsed(), event->position().y());
    // Two samples are kept however old they are. After a pause these are the last move and the
    // release at the same height, so the speed is 0 and the sheet is not flung shut.
    while (m_samples.size() > 2 && m_samples.back().first - m_samples.front().first > 100)
        m_samples.pop_front();
    qreal velocity = 0; // px per second, positive downward
    const auto& [t0, y0] = m_samples.front();
    const auto& [t1, y1] = m_samples.back();
    if (t1 > t0)
        velocity = (y1 - y0) * 1000.0 / qreal(t1 - t0);
    else if (y1 > y0)
        velocity = std::numeric_limits<qreal>::infinity(); // a flick within one clock tick

    if (velocity > closingSpeed || m_shown < keptOnScreen)
        dismiss(std::nullopt);
    else if (m_shown < 1)
        animateTo(1, 250, false);
}

void BottomSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_open) {
        dismiss(std::nullopt);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BottomSheet::focusNextPrevChild(bool next)
{
    // Tab stays inside the sheet while it is up: the window behind it is out of reach.
    QWidget* start = QApplication::focusWidget();
    if (!start || !isAncestorOf(start))
        start = m_content;
    QWidget* w = start;
    // Goes round the window's focus ring once at most and skips whatever lies outside the sheet.
    // The start widget is tested last, so a lone field keeps the focus.
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != start);
    // Reports success even when nothing was found, so that Qt does not look for a target outside
    // the sheet.
    return true;
}

} // namespace tessarly
