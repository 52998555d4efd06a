/*
 * Drives the find bar: gathers the typed words, one state filter and one order, and turns them
 * into the list of cards to show. Each change ends in layOutWanted(); the page answers by reading
 * shownCards(), placing the cards and calling updateCounts() back. Matching runs on m_entries,
 * which runs parallel to m_allCards, so one index addresses both. makeRow() has to run before
 * open(), close(), the setters or updateCounts(), because they use the widgets it makes.
 */
#include "HomeFind.h"

#include "ApiDataWidget.h"
#include "probe/LinkCycle.h"
#include "views/FindBar.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessarly {

HomeFind::HomeFind(QWidget* page, LaidOut laidOut)
    : QObject(page), m_page(page), m_laidOut(std::move(laidOut))
{
    // Made here rather than in makeRow(), so that the page can place the open button in its header
    // before it asks for the row.
    m_findBar = new FindBar(page);
    m_findButton = FindBar::openButton(page);
    connect(m_findButton, &QToolButton::clicked, this, &HomeFind::open);
}

HomeFind::~HomeFind() = default;

QWidget* HomeFind::makeRow()
{
    auto* find = new QShortcut(QKeySequence::Find, m_page);
    connect(find, &QShortcut::activated, this, &HomeFind::open);
    connect(m_findBar, &FindBar::textChanged, this, &HomeFind::layOutWanted);
    connect(m_findBar, &FindBar::closeRequested, this, &HomeFind::close);

    const QColor primary = QColor::fromRgb(colors::primary);
    const QString chipStyle =
        u"QToolButton { color: %1; border: none; border-radius: 12px; padding: 3px 8px; }"
        "QToolButton:hover { background: %2; }"
        "QToolButton:checked { background: %3; color: %4; font-weight: 600; }"
        "QToolButton:focus { outline: none; border: 2px solid %5; }"_s.arg(
            cssColor(colors::grey800), cssColor(colors::primary, 0.08),
            cssColor(colors::primary, 0.16), primary.name(), cssColor(colors::blue200));
    m_stateButtons = new QButtonGroup(m_page);
    m_stateButtons->setExclusive(true);
    const std::pair<int, QString> states[] = {
        {0, u"stateAll"_s}, {1, u"stateDown"_s}, {2, u"statePending"_s}, {3, u"stateUp"_s}};
    // The ids tie the buttons to the filter and to the counts in updateCounts(), which also gives
    // the buttons their text. Every button but the first gets a dot before it, so four buttons
    // have three dots.
    for (const auto& [id, name] : states) {
        if (id > 0) {
            auto* dot = new QLabel(u"\u00b7"_s);
            dot->setAccessibleName(QString());
            m_findBar->addControl(dot);
        }
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setStyleSheet(chipStyle);
        setPixelFont(button, 13);
        m_stateButtons->addButton(button, id);
        m_findBar->addControl(button);
    }
    m_stateButtons->button(0)->setChecked(true);
    // idClicked comes only from a user's click, so the setChecked() calls elsewhere in this class
    // don't run the filter again. Id 0 clears the filter; the others are one past their place in
    // byId, so id 2 reads byId[1], Pending.
    connect(m_stateButtons, &QButtonGroup::idClicked, this, [this](int id) {
        static constexpr ShownState byId[] = {ShownState::Down, ShownState::Pending,
                                              ShownState::Up};
        setStateFilter(id == 0 ? std::nullopt : std::optional(byId[id - 1]));
    });

    m_orderBox = new QComboBox;
    m_orderBox->setObjectName(u"orderBox"_s);
    m_orderBox->addItems({u"As listed"_s, u"Down first"_s, u"By name"_s});
    m_orderBox->setAccessibleName(u"Order of the cards"_s);
    m_orderBox->setToolTip(u"Order of the cards"_s);
    m_findBar->addControl(m_orderBox);
    // The index is cast straight to LinkOrder, so the items must stay in the order of the enum's
    // values. activated, unlike currentIndexChanged, is silent when code sets the index.
    connect(m_orderBox, &QComboBox::activated, this,
            [this](int index) { setOrder(static_cast<LinkOrder>(index)); });

    m_resort = new QToolButton;
    m_resort->setObjectName(u"resortButton"_s);
    m_resort->setText(u"Re-sort"_s);
    m_resort->setToolTip(u"Some links changed state: put the cards in order again"_s);
    m_resort->setAccessibleName(u"Re-sort the cards"_s);
    m_resort->setAutoRaise(true);
    m_resort->setFocusPolicy(Qt::StrongFocus);
    m_resort->setCursor(Qt::PointingHandCursor);
    m_resort->setEnabled(false);
    setPixelFont(m_resort, 13);
    m_findBar->addControl(m_resort);
    connect(m_resort, &QToolButton::clicked, this, &HomeFind::layOutWanted);
    // Needs both the state buttons and m_resort, so it comes after they are made.
    updateCounts();

    // The bar's row takes no room at all while the bar is closed.
    m_findRow = new QWidget(m_page);
    m_findRow->setObjectName(u"findRow"_s);
    auto* barRow = new QHBoxLayout(m_findRow);
    barRow->setContentsMargins(32, 0, 32, 8);
    barRow->addWidget(m_findBar);
    m_findRow->hide();
    return m_findRow;
}

void HomeFind::setCards(const QList<ApiDataWidget*>& allCards)
{
    m_allCards = allCards;
    // ensureEntries() compares sizes only; without this, a new list of the same length would keep
    // the old list's texts.
    m_entries.clear();
    // An open bar lays the new list out before it is first shown.
    if (m_findBar->isVisible())
        followCardStates();
}

void HomeFind::open()
{
    // Cards set while the bar was closed have not been connected yet.
    followCardStates();
    m_findRow->show();
    m_findBar->open();
    // queueCounts() ignores changes while the bar is hidden, so the counts are caught up here.
    updateCounts();
}

void HomeFind::close()
{
    // Read before anything is hidden, since hiding a widget that holds the focus moves the focus
    // away. With no focus widget this is false.
    const bool hadFocus = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_stateFilter.reset();
    m_order = LinkOrder::AsListed;
    m_stateButtons->button(0)->setChecked(true);
    m_orderBox->setCurrentIndex(0);
    m_findBar->close();
    m_findRow->hide();
    // Sent once the filter and order are back to their defaults, because the page reads them while
    // it handles the signal.
    Q_EMIT layOutWanted();
    if (hadFocus)
        m_findButton->setFocus(Qt::OtherFocusReason);
}

void HomeFind::setStateFilter(std::optional<ShownState> state)
{
    m_stateFilter = state;
    const int id = !state                          ? 0
                   : *state == ShownState::Down    ? 1
                   : *state == ShownState::Pending ? 2
                                                   : 3;
    // The group is exclusive, so checking this button unchecks the previous one. After a click it
    // is already checked; the call matters when the filter is set from code.
    if (QAbstractButton* button = m_stateButtons->button(id); !button->isChecked())
        button->setChecked(true);
    Q_EMIT layOutWanted();
}

void HomeFind::setOrder(LinkOrder order)
{
    m_order = order;
    if (m_orderBox->currentIndex() != int(order))
        m_orderBox->setCurrentIndex(int(order));
    Q_EMIT layOutWanted();
}

bool HomeFind::narrows() const
{
    return m_stateFilter || m_order != LinkOrder::AsListed ||
           !FindQuery(m_findBar->text()).isEmpty();
}

StateCounts HomeFind::stateCounts() const
{
    // A copy, as this const method can't write the fresh states into m_entries.
    QList<FilterEntry> entries = m_entries;
    for (qsizetype i = 0; i < entries.size() && i < m_allCards.size(); ++i)
        entries[i].state = shownStateOf(m_allCards.at(i)->cycle());
    return countStates(entries, FindQuery(m_findBar->text()));
}

QList<ApiDataWidget*> HomeFind::shownCards()
{
    ensureEntries();
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_entries[i].state = shownStateOf(m_allCards.at(i)->cycle());
    // The result holds indexes into m_allCards, in display order: {2, 0} means the third card,
    // then the first.
    const QList<qsizetype> order =
        filteredOrder(m_entries, FindQuery(m_findBar->text()), m_stateFilter, m_order);
    QList<ApiDataWidget*> shown;
    shown.reserve(order.size());
    for (const qsizetype i : order)
        shown.append(m_allCards.at(i));
    return shown;
}

void HomeFind::followCardStates()
{
    // The counts follow every card's state while the bar is open; one count per turn of the
    // loop however many cards changed in it.
    for (ApiDataWidget* card : std::as_const(m_allCards)) {
        // open() can run many times over the same cards; the unique connection keeps one change
        // from calling queueCounts() several times. It works because the slot is a member
        // function, not a lambda.
        if (LinkCycle* cycle = card->cycle())
            connect(cycle, &LinkCycle::stateChanged, this, &HomeFind::queueCounts,
                    Qt::UniqueConnection);
    }
}

void HomeFind::queueCounts()
{
    if (m_countsQueued || !m_findBar->isVisible())
        return;
    m_countsQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before counting, so a change arriving from here on can queue another count.
        m_countsQueued = false;
        updateCounts();
    });
}

void HomeFind::ensureEntries()
{
    if (m_entries.size() == m_allCards.size())
        return;
    // Folded once per list; every key press then only compares.
    m_entries.clear();
    m_entries.reserve(m_allCards.size());
    for (const ApiDataWidget* card : std::as_const(m_allCards)) {
        const ApiData& link = card->link();
        const QString name = link.nama.value_or(QString());
        // Pending only fills the field: each method that reads the states first overwrites them
        // from the cards' cycles. A missing name or address counts as empty text.
        m_entries.append({foldedLinkText(name, link.url.value_or(QString())), foldedForFind(name),
                          ShownState::Pending});
    }
}

void HomeFind::updateCounts()
{
    ensureEntries();
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_entries[i].state = shownStateOf(m_allCards.at(i)->cycle());
    const FindQuery query(m_findBar->text());
    const StateCounts counts = countStates(m_entries, query);
    const struct
    {
        int id;
        QString label;
        qsizetype count;
        QString spoken;
    } chips[] = {{0, u"All"_s, counts.all, u"Show all links"_s},
                 {1, u"Down"_s, counts.down, u"Show only the down links"_s},
                 {2, u"Not checked"_s, counts.pending, u"Show only the links not checked yet"_s},
                 {3, u"Up"_s, counts.up, u"Show only the up links"_s}};
    for (const auto& chip : chips) {
        QAbstractButton* button = m_stateButtons->button(chip.id);
        button->setText(chip.label + u' ' + QString::number(chip.count));
        button->setAccessibleName(chip.spoken + u", "_s + QString::number(chip.count));
    }
    // Cards never move under the pointer: a changed state only offers a re-sort.
    bool moved = false;
    const QList<ApiDataWidget*>* laidOut = m_laidOut();
    // Only a state filter or "Down first" depends on states; in the other orders a state change
    // can't move a card. A null list means the bar has laid nothing out to compare with.
    if (laidOut && (m_stateFilter || m_order == LinkOrder::DownFirst)) {
        const QList<qsizetype> order = filteredOrder(m_entries, query, m_stateFilter, m_order);
        // A different size means a card entered or left the filter: with three down cards laid out
        // and one now up, 2 differs from 3. With equal sizes, the first card out of place settles
        // it.
        moved = order.size() != laidOut->size();
        for (qsizetype i = 0; !moved && i < order.size(); ++i)
            moved = m_allCards.at(order.at(i)) != laidOut->at(i);
    }
    // Clicking "Re-sort" makes the page lay out and call this again; the order then matches and
    // the button is disabled.
    m_resort->setEnabled(moved);
}

} // namespace tessarly
