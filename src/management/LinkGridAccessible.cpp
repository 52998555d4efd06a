/*
 * Answers accessibility clients for a LinkGrid with a three-level tree of interfaces: the grid, a
 * tile per link, and two controls per tile. Tiles and controls have no QObject, so each is
 * registered with QAccessible by hand, and its parent keeps the id, finds it again through that id
 * and deletes it when it goes. Requests travel down through child() and childAt(), while actions
 * travel back up into the grid's own handlers. The functions at the end report changes the other
 * way, from grid to client, and do nothing while no client is active. install() has to run before
 * a grid is first asked for its interface, and linksChanged() after the grid has taken its new
 * list.
 */
#include "management/LinkGridAccessible.h"

#include "management/LinkGrid.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

class TileAccessible;

/// One of a tile's two controls. Both act through the grid, as a click on them does.
class TilePartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // The values double as child indexes and as positions in the tile's m_parts, so they start at
    // 0, run without gaps and agree with kindCount.
    enum class Kind
    {
        checkBox,
        editButton
    };
    static constexpr int kindCount = 2;

    TilePartAccessible(TileAccessible* tile, Kind kind) : m_tile(tile), m_kind(kind) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override
    {
        return m_kind == Kind::checkBox ? QAccessible::CheckBox : QAccessible::Button;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes the action interface sits at another address
        // than the object's start, and a plain `this` turned into void* would lead the caller to
        // the wrong base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    Kind kind() const { return m_kind; }

private:
    // A raw pointer is enough because the tile's destructor deletes its parts first.
    TileAccessible* m_tile; // owns this part
    Kind m_kind;
};

/// One tile. It stands for the link it was made for: once another link sits at its place
/// (the list changed), it is no longer valid and the grid makes a new one there.
class TileAccessible final : public QAccessibleInterface
{
public:
    // `index` must be a place in the current list, as at() does not accept another;
    // LinkGridAccessible::child() checks this before it makes a tile.
    TileAccessible(LinkGrid* grid, int index)
        : m_grid(grid), m_index(index), m_linkId(grid->links().at(index).id)
    {}
    ~TileAccessible() override
    {
        // The parts point back to this tile, so they go before it does. An id of 0 marks a part
        // that was not requested.
        for (QAccessible::Id id : m_parts) {
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
        }
    }
    Q_DISABLE_COPY_MOVE(TileAccessible)

    bool isValid() const override
    {
        // Place and id must both match. If a list with ids 5, 7 becomes 7, 5, the tile made for 5
        // at place 0 finds 7 there and turns invalid, although the place still exists.
        return m_grid && m_index < m_grid->links().size() &&
               m_grid->links().at(m_index).id == m_linkId;
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // x and y are screen coordinates, as is rect(). Looking for the part makes both controls
        // if needed; on an invalid tile child() gives null and the search finds nothing.
        for (int i = 0; i < TilePartAccessible::kindCount; ++i) {
            QAccessibleInterface* part = child(i);
            if (part && part->rect().contains(x, y))
                return part;
        }
        return nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
    }
    QAccessibleInterface* child(int index) const override
    {
        if (!isValid() || index < 0 || index >= TilePartAccessible::kindCount)
            return nullptr;
        // A reference into the mutable array, so the id registered below is stored in the tile and
        // the next request returns the same part.
        QAccessible::Id& id = m_parts[index];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(new TilePartAccessible(
                const_cast<TileAccessible*>(this), TilePartAccessible::Kind(index)));
        }
        return QAccessible::accessibleInterface(id);
    }
    /// The part already made for a kind, without making it.
    QAccessibleInterface* existingPart(TilePartAccessible::Kind kind) const
    {
        const QAccessible::Id id = m_parts[int(kind)];
        return id == 0 ? nullptr : QAccessible::accessibleInterface(id);
    }
    int childCount() const override { return isValid() ? TilePartAccessible::kindCount : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares with parts that already exist and makes none: an interface that was not handed
        // out cannot be the one asked about.
        for (int i = 0; i < TilePartAccessible::kindCount; ++i) {
            if (m_parts[i] != 0 && QAccessible::accessibleInterface(m_parts[i]) == child)
                return i;
        }
        return -1;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const ApiData& link = this->link();
        switch (t) {
        case QAccessible::Name:
            return link.nama.value_or(QString());
        case QAccessible::Description: {
            // The interval is stored text of any length; as on the tile, only its start.
            constexpr qsizetype shown = 1024;
            // The same cut and wording as linkTile::durasiText(): 2000 characters become the first
            // 1024 and an ellipsis, and "30" reads "Durasi: 30 detik".
            const QString time =
                link.time.size() > shown ? link.time.left(shown) + u"\u2026"_s : link.time;
            return link.url.value_or(QString()) + u'\n' + u"Durasi: "_s + time + u" detik"_s;
        }
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        return isValid() ? toScreen(m_grid->tileRect(m_index)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        // Leaves early because what follows reads the grid and this tile's place in it, and either
        // may be gone.
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = m_grid->hasFocus() && m_grid->currentIndex() == m_index;
        state.selectable = true;
        state.multiSelectable = true;
        state.selected = m_grid->isSelected(m_index);
        state.invisible = !m_grid->isVisible();
        // Only a tile wholly outside the viewport counts as offscreen; one that is partly scrolled
        // out still intersects it.
        state.offscreen =
            !m_grid->viewport()->rect().intersects(m_grid->tileRect(m_index).toAlignedRect());
        return state;
    }

    LinkGrid* grid() const { return m_grid.data(); }
    int index() const { return m_index; }
    // Call only while isValid() holds. The reference points into the grid's own list, so it must
    // not be kept across a change of that list.
    const ApiData& link() const { return m_grid->links().at(m_index); }
    /// A rectangle of the grid's viewport on the screen.
    QRect toScreen(const QRectF& inViewport) const
    {
        // Rounds outwards to whole pixels so that no edge is lost: left 12.5 and width 100 become
        // left 12 and width 101. Only the corner needs mapping, since going to the screen just
        // moves the rectangle.
        const QRect r = inViewport.toAlignedRect();
        return {m_grid->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }

private:
    // Becomes null by itself when the grid is destroyed, which isValid() takes as the end of the
    // tile.
    QPointer<LinkGrid> m_grid;
    int m_index;
    std::optional<qint64> m_linkId;
    // Indexed by Kind, 0 meaning not made yet. Mutable because child() is const but fills it on
    // demand.
    mutable QAccessible::Id m_parts[TilePartAccessible::kindCount] = {};
};

// These bodies wait until here because they need the complete TileAccessible.
bool TilePartAccessible::isValid() const
{
    return m_tile->isValid();
}

QWindow* TilePartAccessible::window() const
{
    return m_tile->window();
}

QAccessibleInterface* TilePartAccessible::parent() const
{
    return m_tile;
}

QString TilePartAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name)
        return {};
    return m_kind == Kind::checkBox ? u"Aktif"_s : u"Edit"_s;
}

QRect TilePartAccessible::rect() const
{
    if (!isValid())
        return {};
    LinkGrid* grid = m_tile->grid();
    const int index = m_tile->index();
    return m_tile->toScreen(m_kind == Kind::checkBox ? grid->checkBoxRect(index)
                                                     : grid->editButtonRect(index));
}

QAccessible::State TilePartAccessible::state() const
{
    // Starts from the tile's state, so selection, visibility and invalidity carry over. The focus
    // bits are cleared because keyboard focus belongs to the tile as a whole.
    QAccessible::State state = m_tile->state();
    state.focusable = false;
    state.focused = false;
    // An invalid tile has no link to read, so the status is looked up only while the state is
    // valid.
    if (m_kind == Kind::checkBox && !state.invalid) {
        state.checkable = true;
        // The box shows the stored status, like the painted one.
        state.checked = m_tile->link().status == 1;
    }
    return state;
}

} // namespace

/// The grid as a list of tiles. Tiles are made on request and kept by their place in the list
/// until the grid goes (or the list is replaced while a client listens).
class LinkGridAccessible final : public QAccessibleWidget
{
public:
    explicit LinkGridAccessible(LinkGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~LinkGridAccessible() override { dropTiles(); }
    Q_DISABLE_COPY_MOVE(LinkGridAccessible)

    LinkGrid* grid() const { return static_cast<LinkGrid*>(widget()); }

    // Counts links in place of the child widgets QAccessibleWidget would count, so indexes here
    // equal places in the grid's list.
    int childCount() const override { return int(grid()->links().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= grid()->links().size())
            return nullptr;
        // Tiles are reused while they are valid, so a client that asks twice for a place gets the
        // same interface.
        const auto found = m_tiles.constFind(index);
        if (found != m_tiles.cend()) {
            QAccessibleInterface* tile = QAccessible::accessibleInterface(*found);
            if (tile && tile->isValid())
                return tile;
            // Another link sits here now: its tile is a new one.
            QAccessible::deleteAccessibleInterface(*found);
            // Erased only after the id was read from the iterator for the deletion above.
            m_tiles.erase(found);
        }
        const QAccessible::Id id =
            QAccessible::registerAccessibleInterface(new TileAccessible(grid(), index));
        m_tiles.insert(index, id);
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Gives -1 for null, for a tile's control, for a tile of another grid and for a tile whose
        // link has moved or gone.
        const auto* tile = dynamic_cast<const TileAccessible*>(child);
        return tile && tile->grid() == grid() && tile->isValid() ? tile->index() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint inViewport = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        // Tiles scrolled out of view still have rectangles, so a point beyond the viewport, such
        // as one on a scroll bar, is turned away before it can match one.
        if (!grid()->viewport()->rect().contains(inViewport))
            return nullptr;
        const int index = grid()->indexAt(inViewport);
        return index < 0 ? nullptr : child(index);
    }
    QAccessibleInterface* focusChild() const override
    {
        // Keyboard focus stays on the grid widget, so the current tile is named as the focused
        // child; without one the base class answers.
        if (grid()->hasFocus() && grid()->currentIndex() >= 0)
            return child(grid()->currentIndex());
        return QAccessibleWidget::focusChild();
    }

    /// A tile already made for a place, without making it.
    TileAccessible* existingTile(int index) const
    {
        // A place without a tile yields 0, the hash's default value. The cast below relies on
        // m_tiles holding ids of TileAccessible objects only.
        const QAccessible::Id id = m_tiles.value(index);
        return id == 0 ? nullptr
                       : static_cast<TileAccessible*>(QAccessible::accessibleInterface(id));
    }
    void dropTiles()
    {
        // Deleting a tile also deletes its controls, through its destructor.
        for (QAccessible::Id id : std::as_const(m_tiles))
            QAccessible::deleteAccessibleInterface(id);
        m_tiles.clear();
    }

    // The tile's controls act through the grid's own handlers, so an action sends the very
    // signals a click sends.
    static void toggle(LinkGrid& grid, int index) { grid.toggle(index); }
    static void edit(LinkGrid& grid, int index) { grid.edit(index); }

private:
    // From place in the list to the tile's registered id. An entry may outlive its link; child()
    // replaces it at the next request.
    mutable QHash<int, QAccessible::Id> m_tiles;
};

namespace {

// Qt offers an object's class names one after another, from its own up through its base classes.
// Answering to the grid's name alone, and with null otherwise, leaves other widgets to their own
// factories.
QAccessibleInterface* linkGridFactory(const QString& className, QObject* object)
{
    if (className != QLatin1StringView(LinkGrid::staticMetaObject.className()))
        return nullptr;
    auto* grid = qobject_cast<LinkGrid*>(object);
    return grid ? new LinkGridAccessible(grid) : nullptr;
}

} // namespace

QStringList TilePartAccessible::actionNames() const
{
    if (!isValid())
        return {};
    if (m_kind == Kind::checkBox)
        return {toggleAction(), pressAction()};
    return {pressAction()};
}

void TilePartAccessible::doAction(const QString& actionName)
{
    // A client may keep a control after the list has changed. Without the validity test its action
    // would land on whichever link now sits at that place. Names the control does not list are
    // ignored, so "Edit" does not react to a toggle.
    if (!isValid() || !actionNames().contains(actionName))
        return;
    // Toggle and press do the same on the box. The call takes the way through LinkGridAccessible
    // because that is the class LinkGrid has as a friend.
    if (m_kind == Kind::checkBox)
        LinkGridAccessible::toggle(*m_tile->grid(), m_tile->index());
    else
        LinkGridAccessible::edit(*m_tile->grid(), m_tile->index());
}

namespace linkGridAccessibility {

void install()
{
    // The static's initializer runs once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(linkGridFactory);
        return true;
    }();
    Q_UNUSED(installed)
}

ListChange compare(const QList<ApiData>& previous, const QList<ApiData>& current)
{
    ListChange change;
    if (previous.size() != current.size()) {
        change.reset = true;
        return change;
    }
    for (qsizetype i = 0; i < current.size(); ++i) {
        const ApiData& before = previous.at(i);
        const ApiData& now = current.at(i);
        // Returns a fresh value to discard changes collected so far: ids 1, 2, 3 becoming 1, 3, 2
        // is a plain reset at place 1, even if place 0 had a new name.
        if (before.id != now.id)
            return ListChange{true, {}, {}};
        // Compares what the box shows, not the number: 1 to 0 is reported, while 0 to 2 is not, as
        // both are unticked. A tile may appear in both lists.
        if ((before.status == 1) != (now.status == 1))
            change.boxChanged << int(i);
        if (before.nama != now.nama || before.url != now.url || before.time != now.time)
            change.textChanged << int(i);
    }
    return change;
}

void linksChanged(LinkGrid& grid, const QList<ApiData>& previous)
{
    // Only a listening client gets to see the grid: without one nothing is made or compared.
    if (!QAccessible::isActive())
        return;
    // The query makes the grid's interface if there is none yet.
    auto* iface = dynamic_cast<LinkGridAccessible*>(QAccessible::queryAccessibleInterface(&grid));
    if (!iface)
        return;
    const ListChange change = compare(previous, grid.links());
    if (change.reset) {
        // Dropped before the events go out, so a client that asks for children in response gets
        // tiles for the new list.
        iface->dropTiles();
        QAccessibleTableModelChangeEvent event(&grid, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
        // A bridge that does not follow model changes still learns that the children changed.
        QAccessibleEvent reorder(&grid, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
        return;
    }
    // Tiles nobody asked for yet are news to no one.
    for (int index : change.boxChanged) {
        TileAccessible* tile = iface->existingTile(index);
        QAccessibleInterface* box =
            tile ? tile->existingPart(TilePartAccessible::Kind::checkBox) : nullptr;
        if (!box)
            continue;
        // These bits say which states changed, not their new values; the client reads the new
        // value from the box's state().
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(box, changed);
        QAccessible::updateAccessibility(&event);
    }
    for (int index : change.textChanged) {
        TileAccessible* tile = iface->existingTile(index);
        if (!tile)
            continue;
        // textChanged does not tell which text differs, so both name and description are
        // announced.
        QAccessibleEvent name(tile, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
        QAccessibleEvent description(tile, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&description);
    }
}

void currentChanged(LinkGrid& grid)
{
    // A current tile that moves while the grid has no focus is not a focus change for the client.
    if (!QAccessible::isActive() || !grid.hasFocus() || grid.currentIndex() < 0)
        return;
    QAccessibleEvent event(&grid, QAccessible::Focus);
    // The event names the tile by its child index, and the client reaches it through child(),
    // which makes the tile if needed.
    event.setChild(grid.currentIndex());
    QAccessible::updateAccessibility(&event);
}

void selectionChanged(LinkGrid& grid)
{
    if (!QAccessible::isActive())
        return;
    // One event on the grid covers any number of tiles; the client reads each tile's selected
    // state itself.
    QAccessibleEvent event(&grid, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&event);
}

} // namespace linkGridAccessibility

} // namespace tessarly
