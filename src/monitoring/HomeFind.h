#pragma once

#include "monitoring/LinkFilter.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QButtonGroup;
class QComboBox;
class QToolButton;
class QWidget;

namespace tessarly {

class ApiDataWidget;
class FindBar;

/// The Home page's find bar and what it decides: the words typed, the state toggles with
/// their counts, the order, and "Re-sort". It says which of the list's cards the column
/// shows and in what order (shownCards()); laying them out is the page's. The widgets are
/// the page's children, made in the page's order so that Tab runs as it always did.
class HomeFind final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeFind)

public:
    /// The cards the page's column lays out for the bar, in its order; nullptr while the
    /// column shows the list as listed without the bar's layout.
    using LaidOut = std::function<const QList<ApiDataWidget*>*()>;

    /// Makes the bar and its open button on `page` (Ctrl+F opens it too).
    HomeFind(QWidget* page, LaidOut laidOut);
    ~HomeFind() override;

    FindBar* bar() const { return m_findBar; }
    QToolButton* openButton() const { return m_findButton; }
    /// Makes the bar's controls and the row that holds the bar, hidden while the bar is
    /// closed; the page puts it under its header.
    QWidget* makeRow();

    /// The list's cards, in the list's order (none while there is no list).
    void setCards(const QList<ApiDataWidget*>& allCards);

    void open();
    /// Back to every state as listed, the bar closed; the page is asked to lay out again.
    void close();
    void setStateFilter(std::optional<ShownState> state);
    std::optional<ShownState> stateFilter() const { return m_stateFilter; }
    void setOrder(LinkOrder order);
    LinkOrder order() const { return m_order; }

    /// Whether the bar asks for anything but the whole list as listed.
    bool narrows() const;
    /// The cards matching the typed words, by state, as the bar's toggles show them now.
    StateCounts stateCounts() const;
    /// The list's cards that the bar shows, in its order, by each card's state now.
    QList<ApiDataWidget*> shownCards();
    /// The toggles' counts and whether "Re-sort" would move a card.
    void updateCounts();

Q_SIGNALS:
    /// The words, state or order changed, or "Re-sort" was clicked: lay the column out again.
    void layOutWanted();

private:
    void followCardStates();
    void queueCounts();
    void ensureEntries();

    QWidget* m_page;
    LaidOut m_laidOut;
    QList<ApiDataWidget*> m_allCards;
    FindBar* m_findBar = nullptr;
    QWidget* m_findRow = nullptr;
    QToolButton* m_findButton = nullptr;
    QButtonGroup* m_stateButtons = nullptr;
    QComboBox* m_orderBox = nullptr;
    QToolButton* m_resort = nullptr;
    std::optional<ShownState> m_stateFilter;
    LinkOrder m_order = LinkOrder::AsListed;
    /// One entry per card of m_allCards, made when the bar first needs them for this list.
    QList<FilterEntry> m_entries;
    bool m_countsQueued = false;
};

} // namespace tessarly
