#include "ApiDataWidget.h"

#include "CountdownView.h"
#include "ErrorDialog.h"
#include "history/HistoryText.h"
#include "history/HistoryTypes.h"
#include "ProgressSpinner.h"
#include "StatusLine.h"
#include "views/CardApi.h"
#include "views/ElidedLabel.h"
#include "views/FrameTicker.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

/// The card's timer area. The card frame places its timer view at the right edge at its
/// preferred width; this one asks for more than any card has, so it spans the whole timer
/// part and its two halves are true halves of it.
class TimerArea final : public QWidget
{
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {8000, minimumHeight()}; }
    QSize minimumSizeHint() const override { return {0, minimumHeight()}; }
};

} // namespace

/// Repaints a card's highlight on every frame while it fades.
class HighlightPulse final : public FrameAnimated
{
public:
    HighlightPulse(ApiDataWidget* card, std::function<void()> frame)
        : m_card(card), m_frame(std::move(frame))
    {}
    QWidget* frameWidget() override { return m_card; }
    void onFrame() override { m_frame(); }

private:
    ApiDataWidget* m_card;
    std::function<void()> m_frame;
};

ApiDataWidget::ApiDataWidget(const ApiData& link, const ProbeServices& services, QWidget* parent)
    : ApiDataWidget(LinkCycle::withHttpClient(link, services), parent)
{}

ApiDataWidget::ApiDataWidget(LinkCycle* cycle, QWidget* parent)
    : QWidget(parent), m_cycle(cycle), m_link(cycle->link()), m_clock(&cycle->clock())
{
    setObjectName(u"apiDataWidget"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(m_cycle, &LinkCycle::stateChanged, this, &ApiDataWidget::showState);
    if (!m_cycle->parent()) {
        // A cycle of its own: the card is its owner, so the end of a countdown and "Run now"
        // come back here. A cycle the watcher owns is rendered by the watcher on those.
        m_cycle->setParent(this);
        connect(m_cycle, &LinkCycle::renderRequested, this, &ApiDataWidget::render);
    }
    // A card probes as soon as it exists, built or not.
    render();
}

void ApiDataWidget::setDeferredContent(bool deferred)
{
    m_deferred = deferred;
}

bool ApiDataWidget::isBuilt() const
{
    return m_card != nullptr;
}

namespace {
int timerHeight(bool compact)
{
    return CountdownView::widgetSide(compact ? ApiDataWidget::compactScale : 1.0);
}
} // namespace

int ApiDataWidget::cardHeight(bool compact)
{
    // Every card has the same height: measure one frame with the tallest timer area once.
    const auto measure = [](bool small) {
        auto* timer = new TimerArea;
        timer->setMinimumHeight(timerHeight(small));
        CardApi probe(u"name"_s, u"url"_s, new StatusLine, timer, Qt::transparent);
        probe.setCompact(small);
        return probe.sizeHint().height();
    };
    static const int height = measure(false);
    static const int compactHeight = measure(true);
    return compact ? compactHeight : height;
}

void ApiDataWidget::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    const bool wasBuilt = isBuilt();
    unbuild();
    updateGeometry();
    if (wasBuilt && isVisible())
        build();
}

QSize ApiDataWidget::sizeHint() const
{
    return {isBuilt() ? m_card->sizeHint().width() : 0, cardHeight(m_compact)};
}

QSize ApiDataWidget::minimumSizeHint() const
{
    return {isBuilt() ? m_card->minimumSizeHint().width() : 0, cardHeight(m_compact)};
}

void ApiDataWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_card)
        m_card->setGeometry(rect());
    refresh();
}

void ApiDataWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_deferred)
        build();
    // Shown again (its part of the page was hidden while out of view): the current state.
    refresh();
}

void ApiDataWidget::paintEvent(QPaintEvent* event)
{
    if (isBuilt()) {
        QWidget::paintEvent(event);
        return;
    }
    // A deferred card is painted only once it is scrolled into view: build it on the next
    // turn of the loop and stand in with the blank card for this one frame.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    if (!m_buildQueued) {
        m_buildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_buildQueued = false;
            // Not if it went out of view meanwhile (its part of the page hidden).
            if (isVisible())
                build();
        });
    }
}

void ApiDataWidget::build()
{
    if (isBuilt())
        return;
    const ApiData& link = m_link;

    m_status = new StatusLine;
    m_status->setObjectName(u"statusLine"_s);
    connect(m_status, &StatusLine::activated, this, &ApiDataWidget::openErrorDialog);

    // The timer area: a left half that only a failed card uses ("Run now"), and a right half
    // with the spinner or the countdown, pushed to the right edge.
    m_timerArea = new TimerArea;
    m_timerArea->setObjectName(u"timerArea"_s);
    m_timerArea->setMinimumHeight(timerHeight(m_compact));
    auto* row = new QHBoxLayout(m_timerArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_runNowHalf = new QWidget(m_timerArea);
    auto* leftRow = new QHBoxLayout(m_runNowHalf);
    leftRow->setContentsMargins(0, 0, 0, 0);
    m_runNowHalf->hide();
    auto* rightHalf = new QWidget(m_timerArea);
    auto* rightRow = new QHBoxLayout(rightHalf);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(0);
    rightRow->addStretch(1);
    // The spinner sits where the countdown's disc will be, so nothing jumps between states.
    m_spinnerSlot = new QWidget(rightHalf);
    m_spinnerSlot->setFixedSize(timerHeight(m_compact), timerHeight(m_compact));
    auto* slotLayout = new QHBoxLayout(m_spinnerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new ProgressSpinner(*m_clock, m_spinnerSlot);
    m_spinner->setObjectName(u"spinner"_s);
    slotLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    rightRow->addWidget(m_spinnerSlot, 0, Qt::AlignVCenter);
    m_rightRow = rightRow;
    row->addWidget(m_runNowHalf, 1);
    row->addWidget(rightHalf, 1);

    m_card = new CardApi(link.nama.value_or(QString()), link.url.value_or(QString()), m_status,
                         m_timerArea, Qt::transparent, this);
    if (m_compact)
        m_card->setCompact(true);
    // No layout between the card and its frame: the card fills this widget, whose height
    // never changes. A status or timer change then lays out the card's own rows and stops
    // there, instead of climbing to the column and laying out every card of the page.
    m_card->setGeometry(rect());

    // The name and the address open the link's history; nothing else on the card changes.
    // Only the drawn text is a link: the labels stretch over half the card, and a click in
    // the empty room after a short name is not meant for the history. From the keyboard the
    // name is the card's first Tab stop, and Enter or Space on it opens the history.
    for (const QString& part : {u"cardName"_s, u"cardUrl"_s}) {
        if (auto* label = m_card->findChild<ElidedLabel*>(part)) {
            label->setMouseTracking(true);
            label->installEventFilter(this);
            if (part == u"cardName"_s) {
                label->setFocusPolicy(Qt::TabFocus);
                label->setAccessibleDescription(u"Press Enter to show its history"_s);
            }
        }
    }
    m_status->installEventFilter(this);

    m_card->show();
    updateGeometry();
    showState();
    if (m_highlightFromNs)
        applyHighlight();
}

void ApiDataWidget::unbuild()
{
    m_deferred = true;
    if (!isBuilt())
        return;
    // Later rather than now: this may run inside an event of one of the card's own widgets.
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
    m_status = nullptr;
    m_timerArea = nullptr;
    m_runNowHalf = nullptr;
    m_runNow = nullptr;
    m_spinnerSlot = nullptr;
    m_spinner = nullptr;
    m_rightRow = nullptr;
    m_countdown = nullptr;
    m_invalid = nullptr;
    m_stale = false;
}

QList<QWidget*> ApiDataWidget::focusStops()
{
    build();
    QList<QWidget*> stops;
    if (auto* name = m_card->findChild<ElidedLabel*>(u"cardName"_s))
        stops.append(name);
    if (m_status->focusPolicy() & Qt::TabFocus)
        stops.append(m_status);
    if (m_runNow && m_runNow->isVisibleTo(this) && m_runNow->isEnabled())
        stops.append(m_runNow);
    return stops;
}

QString ApiDataWidget::slowToolTip() const
{
    if (!m_slowAboveMs || !m_link.id || !m_cycle || m_cycle->state() != CycleState::Succeeded)
        return {};
    const std::optional<qint64> limit = m_slowAboveMs(*m_link.id);
    // The latest probe's own time, start to outcome, on the cycle's clock.
    const qint64 tookMs = (m_cycle->shownAtNs() - m_cycle->probeStartedAtNs()) / 1'000'000;
    if (!limit || tookMs <= *limit)
        return {};
    return u"Slow: the latest answer took %1 ms (slow above %2 ms)"_s.arg(tookMs).arg(*limit);
}

QString ApiDataWidget::historyToolTip() const
{
    const QString slow = slowToolTip();
    if (!m_history || !m_link.id)
        return slow;
    const LinkGlance glance = m_history->glance(*m_link.id);
    QString lines =
        u"Last response: "_s +
        (glance.lastTotalUs ? history::millisecondsText(*glance.lastTotalUs) : u"\u2014"_s) +
        u"\nUptime, last 24 hours: "_s + history::uptimeText(glance.uptime24h);
    if (!slow.isEmpty())
        lines += u'\n' + slow;
    return lines;
}

bool ApiDataWidget::event(QEvent* event)
{
    // A tool tip asked for anywhere on the card that has none of its own comes here. The
    // history's lines are read only now, never on a probe.
    if (event->type() == QEvent::ToolTip) {
        const QString lines = historyToolTip();
        if (lines.isEmpty())
            return QWidget::event(event);
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), lines, this);
        return true;
    }
    return QWidget::event(event);
}

bool ApiDataWidget::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return QWidget::eventFilter(watched, event);
    if (auto* label = qobject_cast<ElidedLabel*>(widget)) {
        const auto type = event->type();
        if (type == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Space) {
                // Once per press: a held key must not open the window again and again.
                if (!key->isAutoRepeat())
                    Q_EMIT historyRequested(m_cycle->link());
                return true;
            }
        }
        if (type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
            type == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool onText = label->textRect().contains(mouse->position().toPoint());
            if (onText != (label->cursor().shape() == Qt::PointingHandCursor)) {
                if (onText)
                    label->setCursor(Qt::PointingHandCursor);
                else
                    label->unsetCursor();
            }
            if (mouse->button() == Qt::LeftButton) {
                if (type == QEvent::MouseButtonPress)
                    m_pressedText = onText ? label : nullptr;
                else if (type == QEvent::MouseButtonRelease) {
                    const bool click = onText && m_pressedText == label;
                    m_pressedText = nullptr;
                    if (click)
                        Q_EMIT historyRequested(m_link);
                }
            }
        }
    }
    if (event->type() == QEvent::ToolTip) {
        // The part's own tool tip (a long name in full, the status line's hint, the interval's
        // problem) stays, with the history's lines under it.
        const QString own = widget->toolTip();
        const QString lines = historyToolTip();
        if (own.isEmpty() || lines.isEmpty())
            return QWidget::eventFilter(watched, event);
        QString text = own;
        if (Qt::mightBeRichText(own))
            text += u"<p>"_s + lines.toHtmlEscaped().replace(u'\n', u"<br>"_s) + u"</p>"_s;
        else
            text += u'\n' + lines;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, widget);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

ApiDataWidget::~ApiDataWidget() = default;

void ApiDataWidget::highlight()
{
    m_highlightFromNs = m_clock->nowNs();
    if (!m_pulse)
        m_pulse = std::make_unique<HighlightPulse>(this, [this] { applyHighlight(); });
    FrameTicker::instance().add(m_pulse.get());
    applyHighlight();
}

qreal ApiDataWidget::highlightStrength() const
{
    if (!m_highlightFromNs)
        return 0;
    const qint64 elapsed = m_clock->nowNs() - *m_highlightFromNs;
    if (elapsed >= highlightNs)
        return 0;
    // Full for the first third, so it is seen as the window comes forward, then eased out.
    const qreal t = qreal(std::max<qint64>(elapsed, 0)) / qreal(highlightNs);
    if (t < 1.0 / 3)
        return 1;
    const qreal u = (t - 1.0 / 3) * 1.5;
    return 1 - u * u * (3 - 2 * u);
}

void ApiDataWidget::applyHighlight()
{
    const qreal strength = highlightStrength();
    if (m_card)
        m_card->setHighlight(strength);
    if (strength == 0) {
        m_highlightFromNs.reset();
        if (m_pulse)
            FrameTicker::instance().remove(m_pulse.get());
    }
}

void ApiDataWidget::render()
{
    // The cycle is gone when its link was switched off or deleted while the card was shown;
    // the card then keeps what it showed last.
    if (m_cycle)
        m_cycle->render();
}

bool ApiDataWidget::inView() const
{
    // Plain rectangle work up to the window, as the frame ticker does. A card or an ancestor
    // not laid out yet counts as in view: it draws as usual.
    QRect r = rect();
    if (r.isEmpty())
        return true;
    const QWidget* w = this;
    while (!w->isWindow()) {
        r.translate(w->pos());
        w = w->parentWidget();
        if (!w || w->rect().isEmpty())
            return true;
        r &= w->rect();
        if (r.isEmpty())
            return false;
    }
    return true;
}

void ApiDataWidget::refresh()
{
    if (m_stale && inView())
        showState();
}

void ApiDataWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    refresh();
}

void ApiDataWidget::showState()
{
    if (!isBuilt() || !m_cycle)
        return;
    // A built card scrolled out of view draws its state only when it comes back into view
    // (refresh(), which the page calls as it scrolls, or on being shown again): with thousands
    // of cards, outcomes of the cards nobody sees then cost nothing here.
    if (!isVisible() || !inView()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    _statusWidget();
    _timerWidget();
    _borderColorWidget();
}

void ApiDataWidget::_statusWidget()
{
    switch (m_cycle->state()) {
    case CycleState::Probing:
        m_status->setStatus(u"Status: Running"_s, QColor::fromRgba(colors::red), false);
        break;
    case CycleState::Succeeded:
        m_status->setStatus(u"Status: Waiting"_s, QColor::fromRgba(colors::green), false);
        break;
    case CycleState::Failed:
        m_status->setStatus(u"Status: Pending"_s, QColor::fromRgba(colors::red), true);
        break;
    }
}

void ApiDataWidget::_timerWidget()
{
    const CycleState state = m_cycle->state();
    const bool failed = state == CycleState::Failed;
    m_runNowHalf->setVisible(failed);
    if (failed)
        runNowButton();
    m_spinnerSlot->setVisible(state == CycleState::Probing);

    const CountdownLength& length = m_cycle->countdown();
    const bool counting = state != CycleState::Probing && length.seconds.has_value();
    const bool invalid = state != CycleState::Probing && !length.seconds.has_value();
    if (counting) {
        if (!m_countdown) {
            m_countdown = new CountdownView(*m_clock, m_spinnerSlot->parentWidget());
            m_countdown->setObjectName(u"countdown"_s);
            if (m_compact)
                m_countdown->setScale(compactScale);
            m_rightRow->insertWidget(2, m_countdown, 0, Qt::AlignVCenter);
        }
        const bool ok = state == CycleState::Succeeded;
        m_countdown->start(m_cycle->shownAtNs(), *length.seconds,
                           QColor::fromRgba(ok ? colors::green : colors::red),
                           QColor::fromRgba(ok ? colors::lightGreen : colors::lightRed));
    }
    if (m_countdown)
        m_countdown->setVisible(counting);
    if (invalid) {
        // The reason quotes what the user typed: escape it so a tooltip never reads it as
        // markup.
        invalidIntervalLabel()->setToolTip(u"<p>"_s + length.problem.toHtmlEscaped() + u"</p>"_s);
        m_invalid->setAccessibleDescription(length.problem);
    }
    if (m_invalid)
        m_invalid->setVisible(invalid);
}

void ApiDataWidget::_borderColorWidget()
{
    switch (m_cycle->state()) {
    case CycleState::Probing:
        m_card->setBorderColor(Qt::transparent);
        break;
    case CycleState::Succeeded:
        m_card->setBorderColor(QColor::fromRgba(colors::green));
        break;
    case CycleState::Failed:
        m_card->setBorderColor(QColor::fromRgba(colors::red));
        break;
    }
}

QToolButton* ApiDataWidget::runNowButton()
{
    if (m_runNow)
        return m_runNow;
    m_runNow = flatIconButton(u"Run now"_s, icons::playArrow, QColor::fromRgba(colors::red),
                              m_compact ? 20 : 32, m_compact ? 13 : 14, m_runNowHalf);
    m_runNow->setObjectName(u"runNowButton"_s);
    m_runNow->setFocusPolicy(Qt::StrongFocus);
    // "Run now" only asks for a render; the render starts the probe.
    connect(m_runNow, &QToolButton::clicked, this, [this] {
        if (m_cycle)
            m_cycle->requestRender();
    });
    static_cast<QHBoxLayout*>(m_runNowHalf->layout())
        ->addWidget(m_runNow, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Made after its half may already be on screen, where a new child starts hidden.
    m_runNow->show();
    return m_runNow;
}

QWidget* ApiDataWidget::invalidIntervalLabel()
{
    if (m_invalid)
        return m_invalid;
    // A link whose wait is not a whole number of seconds cannot count down: say so calmly
    // where the countdown would be, with the reason in the tooltip.
    m_invalid = new QLabel(m_spinnerSlot->parentWidget());
    m_invalid->setObjectName(u"invalidInterval"_s);
    m_invalid->setTextFormat(Qt::RichText);
    m_invalid->setText(
        m_compact ? u"<div align='center'><span style='font-size:11px'>\u2014 interval not valid"
                    u"</span></div>"_s
                  : u"<div align='center'><span style='font-size:22px'>\u2014</span><br>"
                    u"<span style='font-size:11px'>interval not valid</span></div>"_s);
    m_invalid->setAlignment(Qt::AlignCenter);
    m_invalid->setFixedHeight(timerHeight(m_compact));
    m_invalid->setMinimumWidth(CountdownView::side + 2 * CountdownView::margin);
    m_invalid->setCursor(Qt::WhatsThisCursor);
    QPalette palette = m_invalid->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(colors::grey));
    m_invalid->setPalette(palette);
    m_rightRow->insertWidget(2, m_invalid, 0, Qt::AlignVCenter);
    m_invalid->installEventFilter(this);
    return m_invalid;
}

void ApiDataWidget::openErrorDialog()
{
    if (!m_cycle || m_cycle->state() != CycleState::Failed)
        return;
    // The dialog belongs to the window, not to the card: the card may be replaced (Reload,
    // a new list) while the user is still reading.
    auto* dialog = new ErrorDialog(m_cycle->failureText(), m_cycle->failureDetail(), window());
    m_dialog = dialog;
    dialog->open();
}

} // namespace tessarly
