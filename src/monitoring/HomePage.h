#pragma once

#include "monitoring/HomeFind.h"
#include "monitoring/LinkFilter.h"
#include "probe/ProbeServices.h"
#include "storage/ApiData.h"
#include "views/Page.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessarly {

class ApiDataWidget;
class DataBloc;
class EventFollower;
class FindBar;
class HistorySource;
class LinkWatcher;
class LoadingWidget;
class ProbeOutcomes;

/// What the Home page's cards show and tell, all borrowed and outliving the page.
struct HomeSources
{
    /// The cards are views of its cycles (nullptr: each card probes through a cycle of its
    /// own, on the page's services).
    LinkWatcher* watcher = nullptr;
    /// Where cards with cycles of their own publish their outcomes (nullptr: nowhere).
    ProbeOutcomes* outcomes = nullptr;
    /// Where the cards' tool tips read the history from (nullptr: nowhere).
    const HistorySource* history = nullptr;
    /// A link's "slow above" in milliseconds, if it has one: its card's tool tip says when
    /// the latest success was slower (empty: no link has one).
    std::function<std::optional<qint64>(qint64 linkId)> slowAboveMs = {};
};

/// The Home page: "Running API Consume" with a Reload button, and under it the latest event
/// of the bloc's current channel - nothing yet, the loading box, the error view, or a
/// scrolling column with one live card per active link. Every render of the page follows the
/// bloc's current channel and renders every card again (each card restarts its probe).
/// The bloc belongs to the main window; the page only uses it. So does the link watcher,
/// when one is given: the cards are then views of the watcher's cycles, which outlive the
/// page. Without one, each card probes through a cycle of its own on the page's clock and
/// engine, publishing to the outcome feed when one is given.
class HomePage final : public Page
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomePage)

public:
    /// Makes a link's card as a child of `parent`, the block of the column it goes into.
    using CardFactory = std::function<ApiDataWidget*(const ApiData& link, QWidget* parent)>;

    /// Attaching the page puts status 1 (active links) into the bloc and starts a load. The
    /// cards run on `services` and show `sources` (all borrowed).
    HomePage(DataBloc* bloc, const ProbeServices& services, const HomeSources& sources = {},
             QWidget* parent = nullptr);
    ~HomePage() override;

    void render() override;
    void focusEnteredByTab(bool forward) override;

    /// How cards are made; the default shows the watcher's cycle of the link, or without a
    /// watcher probes through each card's own HTTP client. Tests set one before the list
    /// arrives.
    void setCardFactory(CardFactory factory);

    /// Where the cards' tool tips read the history from (borrowed; nullptr: nowhere); for the
    /// cards shown and the ones made later.
    void setHistorySource(const HistorySource* source);

    /// Scrolls the column to the first card (in its order) of `linkIds` and highlights the
    /// cards of all of them for a moment. While the list is loading, that waits for it; a
    /// link not on it (switched off meanwhile) is passed over.
    void showLinks(const QList<qint64>& linkIds);

    /// The cards laid out in the column, in its order: every card of the list unless the find
    /// bar shows fewer or orders them otherwise.
    QList<ApiDataWidget*> cards() const { return m_cards; }
    /// Every card of the list, in the list's order, shown or not.
    QList<ApiDataWidget*> allCards() const { return m_allCards; }

    /// The find bar (Ctrl+F or the search button opens it). While it is open the column shows
    /// the cards whose name or URL holds the words typed, in the state chosen, in the order
    /// chosen; that is only which cards are laid out, and where: no card, cycle, countdown
    /// or load is started again by it. Closing it shows the whole list as listed again.
    FindBar* findBar() const { return m_find->bar(); }
    void openFind() { m_find->open(); }
    void closeFind() { m_find->close(); }
    /// Shows only the cards in `state` (none: every state); the bar's toggles do this.
    void setStateFilter(std::optional<ShownState> state) { m_find->setStateFilter(state); }
    std::optional<ShownState> stateFilter() const { return m_find->stateFilter(); }
    void setOrder(LinkOrder order) { m_find->setOrder(order); }
    LinkOrder order() const { return m_find->order(); }
    /// Lays the cards out again in the chosen state and order (the bar's "Re-sort"): a card
    /// whose state changed moves only then, or on the page's next render.
    void resort();
    /// The cards matching the typed words, by state, as the bar's toggles show them now.
    StateCounts stateCounts() const { return m_find->stateCounts(); }

    /// Compact cards (about half as tall, with smaller gaps) for the cards shown and the ones
    /// made later; the cards and their cycles stay.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    /// The view under the header (nullptr before the first event).
    QWidget* eventView() const { return m_view; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Tab and Shift+Tab go from card to card in the column's order, whatever each card's
    /// state, through cards not made yet or out of view, and leave the column at its ends.
    bool focusNextPrevChild(bool next) override;

Q_SIGNALS:
    /// A completed event reached the page; its cards are about to be made.
    void listArrived();
    /// The view under the header was replaced (loading box, error view, card column).
    void viewChanged();
    /// The cards laid out changed (the find bar's words, state, order, or a re-sort).
    void findViewChanged();
    /// A card's name or address was clicked: show that link's history.
    void historyRequested(const tessarly::ApiData& link);

private:
    void _reload();
    void showLatest();
    void refreshCardsInView();
    void showWaitingLinks();
    /// Gives the focus to the first (or last) Tab stop of the card at `index`, showing it.
    bool focusCard(qsizetype index, bool first, Qt::FocusReason reason);
    void setView(QWidget* view, const QList<ApiDataWidget*>& cards = {},
                 const QList<QWidget*>& blocks = {});
    QWidget* _streamDataWidget();
    QWidget* cardColumn(const QList<ApiData>& links, QList<ApiDataWidget*>& cards,
                        QList<QWidget*>& blocks);
    /// Lays the column out for the bar's current words, state and order.
    void applyFindView();
    /// Lays the column out for the bar (every block anew when `force`).
    void layOutCards(bool force);
    /// The gap above and below every card, and the distance from one card's top to the next.
    int cardGap() const;
    int cardPitch() const;
    /// Puts the cards block `k` should hold into it (they may sit in another block or be
    /// parked), parks the ones it held that it should not, and sets its gaps.
    void populateBlock(qsizetype k);
    /// Block `k` ready to be shown: filled with the cards it should hold.
    QWidget* readyBlock(qsizetype k);
    int blockHeight(qsizetype k) const;

    DataBloc* m_bloc;
    QWidget* m_reload = nullptr;
    EventFollower* m_follower = nullptr;
    QVBoxLayout* m_eventLayout = nullptr;
    QWidget* m_view = nullptr;
    QPointer<LoadingWidget> m_loading;
    QList<ApiDataWidget*> m_cards;
    QList<ApiDataWidget*> m_allCards;
    /// The card column's blocks of cards, top to bottom.
    QList<QWidget*> m_blocks;
    CardFactory m_cardFactory;
    ProbeServices m_services;
    QPointer<ProbeOutcomes> m_outcomes;
    QPointer<LinkWatcher> m_watcher;
    const HistorySource* m_historySource = nullptr;
    std::function<std::optional<qint64>(qint64 linkId)> m_slowAboveMs;
    /// The links showLinks() asked for, until a card column is there to show them.
    QList<qint64> m_linksToShow;
    /// A load was asked for and its list (or error) has not been shown yet.
    bool m_listAwaited = false;

    HomeFind* m_find = nullptr;
    QLabel* m_noMatch = nullptr;
    bool m_compact = false;
    /// The column's blocks are laid out by the bar: each holds the cards listed here for it
    /// (m_blockHeld), filled when it comes near the view (m_blockStale until then).
    bool m_viewApplied = false;
    QList<QList<ApiDataWidget*>> m_blockHeld;
    QList<bool> m_blockStale;
    QHash<ApiDataWidget*, qsizetype> m_holder;
    /// Where the cards the bar leaves out wait, hidden, with their cycles running.
    QWidget* m_parking = nullptr;
};

} // namespace tessarly
