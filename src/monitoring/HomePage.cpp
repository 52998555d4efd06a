#include "HomePage.h"

#include "ApiDataWidget.h"
#include "bloc/DataBloc.h"
#include "HomeFind.h"
#include "probe/LinkWatcher.h"
#include "probe/ProbeOutcomes.h"
#include "views/FindBar.h"
#include "views/LoadingWidget.h"
#include "views/ResponseCustomeWidget.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

/// Cards per block of the card column.
constexpr qsizetype cardsPerBlock = 64;

} // namespace

HomePage::HomePage(DataBloc* bloc, const ProbeServices& services, const HomeSources& sources,
                   QWidget* parent)
    : Page(parent), m_bloc(bloc), m_follower(new EventFollower(this)), m_services(services),
      m_outcomes(sources.outcomes), m_watcher(sources.watcher), m_historySource(sources.history),
      m_slowAboveMs(sources.slowAboveMs)
{
    setObjectName(u"homePage"_s);
    m_cardFactory = [this](const ApiData& link, QWidget* parent) {
        if (m_watcher)
            return new ApiDataWidget(m_watcher->cycleFor(link), parent);
        return new ApiDataWidget(link, m_services, parent);
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(32, 24, 24, 8);
    auto* title = new QLabel(u"Running API Consume"_s, this);
    title->setObjectName(u"homeTitle"_s);
    setPixelFont(title, 20, QFont::DemiBold);
    header->addWidget(title, 1);

    m_find = new HomeFind(this, [this] { return m_viewApplied ? &m_cards : nullptr; });
    connect(m_find, &HomeFind::layOutWanted, this, &HomePage::applyFindView);
    header->addWidget(m_find->openButton());

    auto* reload = flatIconButton(u"Reload"_s, icons::refresh, QColor::fromRgba(colors::primary),
                                  24, 14, this);
    reload->setObjectName(u"reloadButton"_s);
    reload->setFocusPolicy(Qt::StrongFocus);
    m_reload = reload;
    connect(reload, &QToolButton::clicked, this, &HomePage::_reload);
    header->addWidget(reload);
    layout->addLayout(header);
    layout->addWidget(m_find->makeRow());

    auto* eventArea = new QWidget(this);
    eventArea->setObjectName(u"eventArea"_s);
    m_eventLayout = new QVBoxLayout(eventArea);
    m_eventLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(eventArea, 1);

    connect(m_follower, &EventFollower::eventArrived, this, &HomePage::showLatest);

    // Attaching: load the active links, then follow the channel that load made.
    m_bloc->statusSink().add(1);
    m_bloc->getApiData();
    m_listAwaited = true;
    render();
}

HomePage::~HomePage() = default;

void HomePage::setCardFactory(CardFactory factory)
{
    m_cardFactory = std::move(factory);
}

void HomePage::setHistorySource(const HistorySource* source)
{
    m_historySource = source;
    for (ApiDataWidget* card : std::as_const(m_allCards))
        card->setHistorySource(source);
}

void HomePage::render()
{
    _streamDataWidget();
    for (ApiDataWidget* card : std::as_const(m_allCards))
        card->render();
    // A render is when cards whose state changed take their places in the bar's order.
    if (m_viewApplied || m_find->narrows())
        applyFindView();
}

void HomePage::_reload()
{
    m_bloc->statusSink().add(1);
    m_bloc->getApiData();
    m_listAwaited = true;
    render();
}

QWidget* HomePage::_streamDataWidget()
{
    // Attaches anew only when the bloc's channel changed; until the new channel's first
    // event the last event stays on screen.
    m_follower->follow(m_bloc->apiDataStream());
    return m_view;
}

void HomePage::showLatest()
{
    const std::optional<ApiResponse>& event = m_follower->latest();
    if (!event) {
        setView(nullptr);
        return;
    }
    switch (event->status) {
    case Status::loading:
        if (m_loading && m_view == m_loading->parentWidget()) {
            // The box stays, and so does its animation clock.
            m_loading->setMessage(event->message);
            return;
        }
        {
            auto* container = new QWidget;
            container->setObjectName(u"loadingView"_s);
            auto* centre = new QVBoxLayout(container);
            auto* loading = new LoadingWidget(event->message, container);
            centre->addWidget(loading, 0, Qt::AlignCenter);
            setView(container);
            m_loading = loading;
        }
        return;
    case Status::error: {
        // Links asked to be shown are not on an error view, nor on a later list.
        m_listAwaited = false;
        m_linksToShow.clear();
        auto* retry = new QPushButton(u"Coba lagi"_s);
        retry->setObjectName(u"retryButton"_s);
        retry->setCursor(Qt::PointingHandCursor);
        retry->setStyleSheet(u"QPushButton { background: %1; color: white; border: none;"
                             " border-radius: 4px; padding: 8px 20px; font-weight: 600; }"
                             "QPushButton:hover { background: %2; }"
                             "QPushButton:pressed { background: %3; }"
                             "QPushButton:focus { outline: 2px solid %4; }"_s.arg(
                                 cssColor(colors::red), cssColor(colors::red600),
                                 cssColor(colors::red800), cssColor(colors::blue200)));
        // Deliberately no action: reloading after an error is the header's Reload.
        auto* view = new ResponseCustomeWidget(event->message.value_or(QString()), retry,
                                               u":/images/error.jpg"_s);
        setView(view);
        return;
    }
    case Status::completed: {
        m_listAwaited = false;
        Q_EMIT listArrived();
        QList<ApiDataWidget*> cards;
        QList<QWidget*> blocks;
        QWidget* column = cardColumn(event->data.value_or(QList<ApiData>()), cards, blocks);
        setView(column, cards, blocks);
        return;
    }
    }
}

QWidget* HomePage::cardColumn(const QList<ApiData>& links, QList<ApiDataWidget*>& cards,
                              QList<QWidget*>& blocks)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"cardColumn"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(u"cardColumnContent"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The cards sit in blocks of a few dozen rather than side by side in one widget: every
    // repaint of a card (its countdown, each frame) makes Qt look at the siblings that follow
    // it, so with thousands of cards in one parent each frame walked all of them. The blocks
    // carry the column's gap of 32, so the cards lie exactly where one column would put them.
    cards.reserve(links.size());
    constexpr qsizetype eagerCards = 16;
    QWidget* blockWidget = nullptr;
    QVBoxLayout* block = nullptr;
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (i % cardsPerBlock == 0) {
            blockWidget = new QWidget(content);
            blockWidget->setObjectName(u"cardBlock"_s);
            // A block out of view is hidden, so painting and the frame ticker never visit its
            // cards; it keeps its place in the column all the same.
            QSizePolicy policy = blockWidget->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            blockWidget->setSizePolicy(policy);
            if (i > 0)
                blockWidget->hide();
            blocks.append(blockWidget);
            block = new QVBoxLayout(blockWidget);
            const bool first = i == 0;
            const bool last = i + cardsPerBlock >= links.size();
            block->setContentsMargins(32, first ? 32 : 0, 32, last ? 32 : 0);
            block->setSpacing(0);
            column->addWidget(blockWidget);
        }
        // The first of several cards sits flush at the top; every other card, a lone one
        // included, has 8 above it. All have 8 below.
        const int top = (i == 0 && links.size() > 1) ? 0 : cardGap();
        // Made inside its block: a card made without a parent is a window until it is laid
        // out, and keeps what Qt gives a window (its screen's data, its own font) for good,
        // about 350 bytes a card.
        ApiDataWidget* card = m_cardFactory(links.at(i), blockWidget);
        card->setCompact(m_compact);
        // The cards are made anew on every render; the feed stays, so listeners follow
        // every link from one place.
        if (m_outcomes)
            card->cycle()->publishTo(m_outcomes);
        card->setHistorySource(m_historySource);
        card->setSlowAbove(m_slowAboveMs);
        connect(card, &ApiDataWidget::historyRequested, this, &HomePage::historyRequested);
        // The first screenful is made at once; the rest when scrolled into view, so a long
        // list shows quickly and stays light. Every card's cycle runs from the start.
        card->setDeferredContent(i >= eagerCards);
        block->addSpacing(top);
        block->addWidget(card);
        block->addSpacing(cardGap());
        cards.append(card);
    }
    if (links.isEmpty())
        column->addSpacing(64);
    column->addStretch(1);
    scroll->setWidget(content);
    // Built cards out of view skip their updates; the ones that come into view draw their
    // current state before the next frame.
    QScrollBar* bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &HomePage::refreshCardsInView);
    connect(bar, &QScrollBar::rangeChanged, this, &HomePage::refreshCardsInView);
    scroll->viewport()->installEventFilter(this);
    return scroll;
}

bool HomePage::eventFilter(QObject* watched, QEvent* event)
{
    // A taller viewport may uncover blocks without changing the scroll range.
    if (event->type() == QEvent::Resize) {
        auto* scroll = qobject_cast<QScrollArea*>(m_view);
        if (scroll && watched == scroll->viewport())
            refreshCardsInView();
    }
    return Page::eventFilter(watched, event);
}

bool HomePage::focusNextPrevChild(bool next)
{
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* focus = QApplication::focusWidget();
    // The card holding the focus, if any. Cards are made in the column's order, but their
    // widgets are made (and made again) as they come into view and their buttons as their
    // state asks, so the window's focus chain does not follow the screen: the column's own
    // order does.
    qsizetype at = -1;
    for (QWidget* w = focus; w && w != this; w = w->parentWidget()) {
        if (auto* card = qobject_cast<ApiDataWidget*>(w)) {
            at = m_cards.indexOf(card);
            break;
        }
    }
    if (at < 0) {
        if (focus == m_reload && next && !m_cards.isEmpty())
            return focusCard(0, true, reason);
        if (!Page::focusNextPrevChild(next))
            return false;
        // Coming into the column from elsewhere starts at its near end.
        QWidget* landed = QApplication::focusWidget();
        auto* scroll = qobject_cast<QScrollArea*>(m_view);
        if (!m_cards.isEmpty() && landed && scroll && scroll->isAncestorOf(landed))
            return focusCard(next ? 0 : m_cards.size() - 1, next, reason);
        return true;
    }

    const QList<QWidget*> stops = m_cards.at(at)->focusStops();
    const qsizetype here = stops.indexOf(focus);
    if (here >= 0 && (next ? here + 1 < stops.size() : here > 0)) {
        stops.at(next ? here + 1 : here - 1)->setFocus(reason);
        return true;
    }
    if (next ? at + 1 < m_cards.size() : at > 0)
        return focusCard(next ? at + 1 : at - 1, next, reason);
    if (!next && m_reload->isVisible()) {
        m_reload->setFocus(reason);
        return true;
    }
    // Past the last card: on to whatever follows the column in the window's chain.
    auto* scroll = qobject_cast<QScrollArea*>(m_view);
    QWidget* w = focus;
    while ((w = next ? w->nextInFocusChain() : w->previousInFocusChain()) != focus) {
        if ((scroll && scroll->isAncestorOf(w)) || w->window() != window())
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            w->setFocus(reason);
            return true;
        }
    }
    return false;
}

void HomePage::focusEnteredByTab(bool forward)
{
    if (!forward && !m_cards.isEmpty())
        focusCard(m_cards.size() - 1, false, Qt::BacktabFocusReason);
    else if (m_reload->isVisible())
        m_reload->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool HomePage::focusCard(qsizetype index, bool first, Qt::FocusReason reason)
{
    auto* scroll = qobject_cast<QScrollArea*>(m_view);
    QWidget* block = readyBlock(index / cardsPerBlock);
    if (!scroll || !block)
        return false;
    // A block out of view is hidden, and a hidden widget takes no focus.
    if (block->isHidden()) {
        block->show();
        block->layout()->activate();
    }
    const QList<QWidget*> stops = m_cards.at(index)->focusStops();
    if (stops.isEmpty())
        return false;
    QWidget* stop = first ? stops.first() : stops.last();
    stop->setFocus(reason);
    scroll->ensureWidgetVisible(stop);
    return true;
}

void HomePage::refreshCardsInView()
{
    auto* scroll = qobject_cast<QScrollArea*>(m_view);
    if (!scroll || m_cards.isEmpty())
        return;
    const int top = scroll->verticalScrollBar()->value();
    const int bottom = top + scroll->viewport()->height();

    // Where every card lies follows from its index alone (all cards have one height; 32
    // around the column, 8 below every card and 8 above all but the first of several), so
    // nothing here waits for or walks the layout of thousands of cards.
    const qsizetype count = m_cards.size();
    const int pitch = cardPitch();
    const auto topOf = [&](qsizetype i) { return 32 + (count > 1 ? int(i) * pitch : cardGap()); };
    // The cards overlapping [from, to): [first, end).
    const auto cardsIn = [&](int from, int to) {
        const qsizetype first = std::clamp<qsizetype>((from - 32) / pitch, 0, count);
        qsizetype end = first;
        while (end < count && topOf(end) < to)
            ++end;
        return std::pair{first, end};
    };

    // Only the blocks with cards in view or within a screenful of it are shown.
    const int margin = scroll->viewport()->height();
    const auto [nearFirst, nearEnd] = cardsIn(top - margin, bottom + margin);
    // A block that holds the focus stays: hiding it would move the focus on, and the column
    // would scroll back to wherever the focus went.
    const QWidget* focus = QApplication::focusWidget();
    for (qsizetype k = 0; k < m_blocks.size(); ++k) {
        QWidget* block = m_blocks.at(k);
        const bool near = (k >= nearFirst / cardsPerBlock && k * cardsPerBlock < nearEnd) ||
                          (focus && block->isAncestorOf(focus));
        // Blocks the bar leaves unused stay hidden and take no room.
        if (m_viewApplied && k * cardsPerBlock >= count)
            continue;
        if (near) {
            if (block->isHidden())
                readyBlock(k)->show();
            continue;
        }
        if (m_viewApplied && m_blockStale.at(k))
            continue; // filled and placed when it comes near
        // A hidden block hears of no resize, so its cards are placed here, only when its
        // size changed; placing hidden cards sends them no events. They then stand where they
        // are drawn once shown, for anyone who asks where a card is.
        if (block->layout()->geometry() != block->rect())
            block->layout()->setGeometry(block->rect());
        if (!block->isHidden()) {
            block->hide();
            // Its cards' widgets go too: only the cards near the view are ever built.
            const qsizetype end = std::min(count, (k + 1) * cardsPerBlock);
            for (qsizetype i = k * cardsPerBlock; i < end; ++i)
                m_cards.at(i)->unbuild();
        }
    }

    // Built cards out of view skip their updates; the ones that come into view draw their
    // current state now, and the ones not built yet are built now, in their current state,
    // rather than drawn blank for a frame.
    const auto [first, end] = cardsIn(top, bottom);
    for (qsizetype i = first; i < end; ++i) {
        ApiDataWidget* card = m_cards.at(i);
        if (topOf(i) + ApiDataWidget::cardHeight(m_compact) <= top || !card->isVisible())
            continue;
        if (card->isBuilt())
            card->refresh();
        else
            card->build();
    }
}

void HomePage::showLinks(const QList<qint64>& linkIds)
{
    m_linksToShow = linkIds;
    showWaitingLinks();
}

void HomePage::showWaitingLinks()
{
    // The cards shown while a new list loads are about to go.
    auto* scroll = qobject_cast<QScrollArea*>(m_view);
    if (!scroll || m_listAwaited || m_linksToShow.isEmpty())
        return;
    const QList<qint64> ids = std::exchange(m_linksToShow, {});
    // A link the find bar leaves out is still asked for: the bar closes to show it.
    if (m_viewApplied) {
        const auto asked = [&ids](const ApiDataWidget* card) {
            return card->link().id && ids.contains(*card->link().id);
        };
        if (std::none_of(m_cards.cbegin(), m_cards.cend(), asked) &&
            std::any_of(m_allCards.cbegin(), m_allCards.cend(), asked))
            closeFind();
    }
    qsizetype first = -1;
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        ApiDataWidget* card = m_cards.at(i);
        if (!card->link().id || !ids.contains(*card->link().id))
            continue;
        if (first < 0)
            first = i;
        card->highlight();
    }
    if (first < 0)
        return;
    // Where the card lies follows from its index (see refreshCardsInView()), so the column
    // scrolls there without waiting for its blocks to be laid out. A card wholly in view
    // stays where it is; another comes to the middle of the view.
    const int pitch = cardPitch();
    const int height = ApiDataWidget::cardHeight(m_compact);
    const int top = 32 + (m_cards.size() > 1 ? int(first) * pitch : cardGap());
    const int bottom = top + height;
    QScrollBar* bar = scroll->verticalScrollBar();
    const int viewHeight = scroll->viewport()->height();
    if (top < bar->value() || bottom > bar->value() + viewHeight)
        bar->setValue(top - (viewHeight - height) / 2);
    refreshCardsInView();
}

void HomePage::setView(QWidget* view, const QList<ApiDataWidget*>& cards,
                       const QList<QWidget*>& blocks)
{
    if (view == m_view)
        return;
    if (m_watcher) {
        // The cards going out of view no longer show their cycles: as when the cards owned
        // them, their countdowns stop and their probes' outcomes are dropped - unless the
        // watcher runs them anyway (watching in the background). A cycle a new card shows was
        // just rendered by it and goes on.
        QSet<const LinkCycle*> shown;
        for (const ApiDataWidget* card : cards)
            shown.insert(card->cycle());
        for (const ApiDataWidget* card : std::as_const(m_allCards)) {
            if (LinkCycle* cycle = card->cycle(); cycle && !shown.contains(cycle))
                m_watcher->release(cycle);
        }
    }
    m_cards.clear();
    m_allCards.clear();
    m_find->setCards({});
    m_blocks.clear();
    m_viewApplied = false;
    m_blockHeld.clear();
    m_blockStale.clear();
    m_holder.clear();
    m_parking = nullptr;
    m_noMatch = nullptr;
    if (m_view) {
        // The old view goes with its cards: their countdowns stop and their probes' outcomes
        // are dropped.
        m_eventLayout->removeWidget(m_view);
        delete m_view;
    }
    m_view = view;
    m_cards = cards;
    m_allCards = cards;
    m_blocks = blocks;
    m_find->setCards(cards);
    if (m_find->narrows())
        applyFindView();
    if (view) {
        m_eventLayout->addWidget(view, 1);
        // Shown, laid out and painted now rather than on the loop's later turns, so the first
        // screenful of cards is built by the time the view is announced and on screen before
        // the cards' first probes (thousands at once with a long list) take the loop.
        if (isVisible()) {
            view->show();
            m_eventLayout->activate();
            view->repaint();
        }
    }
    showWaitingLinks();
    Q_EMIT viewChanged();
}

void HomePage::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    for (ApiDataWidget* card : std::as_const(m_allCards))
        card->setCompact(compact);
    // The cards keep their cycles; only their size and the gaps between them change.
    layOutCards(true);
}

int HomePage::cardGap() const
{
    return m_compact ? 3 : 8;
}

int HomePage::cardPitch() const
{
    return ApiDataWidget::cardHeight(m_compact) + 2 * cardGap();
}

int HomePage::blockHeight(qsizetype k) const
{
    const qsizetype count = m_cards.size();
    const qsizetype from = k * cardsPerBlock;
    const qsizetype end = std::min(count, from + cardsPerBlock);
    int height = (k == 0 ? 32 : 0) + (end >= count ? 32 : 0);
    for (qsizetype i = from; i < end; ++i)
        height += ((i == 0 && count > 1) ? 0 : cardGap()) + ApiDataWidget::cardHeight(m_compact) +
                  cardGap();
    return height;
}

void HomePage::applyFindView()
{
    layOutCards(false);
}

void HomePage::layOutCards(bool force)
{
    auto* scroll = qobject_cast<QScrollArea*>(m_view);
    if (!scroll)
        return;
    const QList<ApiDataWidget*> shown = m_find->shownCards();

    if (!m_viewApplied) {
        if (shown == m_allCards && !force) {
            m_find->updateCounts();
            return;
        }
        // From here on the bar lays the blocks out: each starts with the cards the list put
        // in it.
        m_viewApplied = true;
        m_parking = new QWidget(scroll->widget());
        m_parking->setObjectName(u"parkedCards"_s);
        m_parking->hide();
        m_blockHeld.clear();
        m_blockStale.clear();
        for (qsizetype k = 0; k < m_blocks.size(); ++k) {
            const QList<ApiDataWidget*> held = m_allCards.mid(k * cardsPerBlock, cardsPerBlock);
            for (ApiDataWidget* card : held)
                m_holder.insert(card, k);
            m_blockHeld.append(held);
            m_blockStale.append(false);
        }
    }

    if (shown != m_cards || force) {
        m_cards = shown;
        for (qsizetype k = 0; k < m_blocks.size(); ++k) {
            QWidget* block = m_blocks.at(k);
            const bool used = k * cardsPerBlock < m_cards.size();
            m_blockStale[k] = true;
            QSizePolicy policy = block->sizePolicy();
            policy.setRetainSizeWhenHidden(used);
            block->setSizePolicy(policy);
            if (used)
                block->setFixedHeight(blockHeight(k));
            // Hidden until it is filled anew; the ones near the view are, just below.
            if (!block->isHidden())
                block->hide();
        }
        if (m_cards.isEmpty() && !m_noMatch) {
            m_noMatch = new QLabel(u"No link matches"_s, scroll->widget());
            m_noMatch->setObjectName(u"noMatchLabel"_s);
            m_noMatch->setAlignment(Qt::AlignCenter);
            m_noMatch->setContentsMargins(0, 48, 0, 48);
            setPixelFont(m_noMatch, 16);
            m_noMatch->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey)));
            static_cast<QVBoxLayout*>(scroll->widget()->layout())
                ->insertWidget(int(m_blocks.size()), m_noMatch);
        }
        if (m_noMatch)
            m_noMatch->setVisible(m_cards.isEmpty());
        scroll->widget()->layout()->activate();
        if (!force)
            scroll->verticalScrollBar()->setValue(0);
        refreshCardsInView();
        Q_EMIT findViewChanged();
    }
    m_find->updateCounts();
}

QWidget* HomePage::readyBlock(qsizetype k)
{
    if (k < 0 || k >= m_blocks.size())
        return nullptr;
    if (m_viewApplied && m_blockStale.at(k))
        populateBlock(k);
    return m_blocks.at(k);
}

void HomePage::populateBlock(qsizetype k)
{
    QWidget* block = m_blocks.at(k);
    auto* layout = static_cast<QVBoxLayout*>(block->layout());
    const qsizetype count = m_cards.size();
    const qsizetype from = k * cardsPerBlock;
    const qsizetype end = std::min(count, from + cardsPerBlock);
    const QList<ApiDataWidget*> wanted = m_cards.mid(from, std::max<qsizetype>(0, end - from));

    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
    for (ApiDataWidget* card : std::as_const(m_blockHeld[k])) {
        if (wanted.contains(card))
            continue;
        // Left out (or wanted by a block not filled yet): it waits hidden, its widgets gone.
        card->unbuild();
        card->setParent(m_parking);
        m_holder.insert(card, -1);
    }
    for (qsizetype i = from; i < end; ++i) {
        ApiDataWidget* card = m_cards.at(i);
        const qsizetype holder = m_holder.value(card, -1);
        if (holder != k) {
            if (holder >= 0)
                m_blockHeld[holder].removeOne(card);
            card->setParent(block);
            m_holder.insert(card, k);
        }
        layout->addSpacing((i == 0 && count > 1) ? 0 : cardGap());
        layout->addWidget(card);
        layout->addSpacing(cardGap());
        // A new parent hides a widget; in a hidden block it stays unseen all the same.
        card->show();
    }
    layout->setContentsMargins(32, k == 0 ? 32 : 0, 32, end >= count ? 32 : 0);
    m_blockHeld[k] = wanted;
    m_blockStale[k] = false;
    layout->activate();
}

} // namespace tessarly
