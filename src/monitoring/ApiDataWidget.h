#pragma once

#include "ErrorDialog.h"
#include "probe/LinkCycle.h"
#include "storage/ApiData.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tessarly {

class CardApi;
struct ProbeServices;
class FrameAnimated;
class HistorySource;
class CountdownView;
class ProgressSpinner;
class StatusLine;

/// The live card of one active link on the Home page: a view of the link's cycle, which it
/// draws in a CardApi (the status line, the timer area and the border colour) and asks to
/// render; the probing is the cycle's. The cycle is usually the watcher's and only borrowed. The
/// widgets are made when the card comes into view (and let go when the page puts it far out of
/// view) and updated when the state changes; the countdown repaints itself on the frame ticker.
class ApiDataWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiDataWidget)

public:
    /// A card probing through its own HTTP client, on `services` (borrowed).
    ApiDataWidget(const ApiData& link, const ProbeServices& services, QWidget* parent = nullptr);
    /// A card on a given cycle. A cycle with a parent (the watcher) is borrowed, and its
    /// owner renders it when it asks; one without is taken over (tests pass one with a fake
    /// probe and clock). Either way the card renders it once now.
    explicit ApiDataWidget(LinkCycle* cycle, QWidget* parent = nullptr);
    ~ApiDataWidget() override;

    /// Rendering the card starts a new probe; the end of a countdown and "Run now" come here.
    void render();

    /// The cycle shown (nullptr once a borrowed cycle went with its link).
    LinkCycle* cycle() const { return m_cycle; }
    /// The link as the card was made for it.
    const ApiData& link() const { return m_link; }
    /// The card frame (nullptr until the card is built).
    CardApi* card() const { return m_card; }
    /// A deferred card makes its widgets only when it is first painted, i.e. scrolled into
    /// view; until then it is a blank card of the right height whose cycle runs all the same.
    /// Cards that are not deferred make them when first shown.
    void setDeferredContent(bool deferred);
    bool isBuilt() const;
    /// Makes the card's widgets now if they are not made yet.
    void build();
    /// Lets the card's widgets go (a card far out of view); the card is then deferred, and
    /// made again, in its cycle's state then, when next painted. The cycle is untouched.
    void unbuild();
    /// Draws the cycle's current state if it changed while the card was out of view.
    void refresh();
    /// What Tab stops at on this card, in screen order: its name (Enter opens the history),
    /// the status line while it opens the failure text, and "Run now" while shown. Builds
    /// the card first if needed.
    QList<QWidget*> focusStops();
    /// The height of every card (of every compact one).
    static int cardHeight(bool compact = false);
    /// The compact card: smaller texts, countdown and margins, about half as tall. Set before
    /// the card is laid out; a built card is made again.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    /// How much smaller a compact card's countdown and spinner are drawn.
    static constexpr qreal compactScale = 0.5;

    /// How long a highlight lasts, on the card's clock.
    static constexpr qint64 highlightNs = 1'500'000'000;
    /// Highlights the card for a moment (its frame's background and outline pulse in the
    /// primary colour, then fade back): a notification's click shows its link so. A card out
    /// of view or not built yet shows what is left of it when it is drawn.
    void highlight();
    /// How strongly the card is highlighted now, from 1 (just highlighted) to 0 (not).
    qreal highlightStrength() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// The dialog opened from the status line, while it is open.
    ErrorDialog* errorDialog() const { return m_dialog; }

    /// Where the tool tip reads the last response time and the 24-hour uptime from (borrowed;
    /// nullptr: the tool tip has no such lines).
    void setHistorySource(const HistorySource* source) { m_history = source; }
    /// Where the tool tip finds the link's "slow above" (see HomeSources::slowAboveMs).
    void setSlowAbove(std::function<std::optional<qint64>(qint64 linkId)> slowAboveMs)
    {
        m_slowAboveMs = std::move(slowAboveMs);
    }
    /// The tool tip's line on the latest success, when it was slower than the link allows.
    QString slowToolTip() const;
    /// The tool tip's lines from the history, asked for when the tool tip is shown.
    QString historyToolTip() const;

Q_SIGNALS:
    /// The user clicked the card's name or address: show this link's history.
    void historyRequested(const tessarly::ApiData& link);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void _statusWidget();
    void _timerWidget();
    void _borderColorWidget();
    void showState();
    bool inView() const;
    void openErrorDialog();
    QWidget* invalidIntervalLabel();
    QToolButton* runNowButton();
    void applyHighlight();

    QPointer<LinkCycle> m_cycle;
    ApiData m_link;
    Clock* m_clock = nullptr;
    CardApi* m_card = nullptr;
    StatusLine* m_status = nullptr;
    /// The name or address whose text a left button went down on; a click needs both ends.
    QPointer<QWidget> m_pressedText;
    QWidget* m_timerArea = nullptr;
    QWidget* m_runNowHalf = nullptr;
    QToolButton* m_runNow = nullptr;
    QWidget* m_spinnerSlot = nullptr;
    ProgressSpinner* m_spinner = nullptr;
    QHBoxLayout* m_rightRow = nullptr;
    CountdownView* m_countdown = nullptr;
    QLabel* m_invalid = nullptr;
    QPointer<ErrorDialog> m_dialog;
    bool m_deferred = false;
    bool m_compact = false;
    bool m_buildQueued = false;
    const HistorySource* m_history = nullptr;
    std::function<std::optional<qint64>(qint64 linkId)> m_slowAboveMs;
    bool m_stale = false; // the state changed while the card was out of view
    /// When the latest highlight began on the card's clock (none: never), and what repaints
    /// it on the frame ticker while it lasts.
    std::optional<qint64> m_highlightFromNs;
    std::unique_ptr<FrameAnimated> m_pulse;
};

} // namespace tessarly
