#include "LinkGrid.h"

#include "management/LinkGridAccessible.h"
#include "management/LinkTile.h"
#include "views/LongText.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessarly {

LinkGrid::LinkGrid(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(u"linkGrid"_s);
    linkGridAccessibility::install();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Tiles are sized from the viewport's width, so there is normally nothing to scroll to
    // sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, move events arrive only while a button is held, and hovering would show
    // nothing.
    viewport()->setMouseTracking(true);
    // An opaque viewport spares repainting everything behind it on each scroll step.
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, QColor::fromRgb(colors::grey50));
    palette.setColor(QPalette::Window, QColor::fromRgb(colors::grey50));
    viewport()->setPalette(palette);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(48);
}

LinkGrid::~LinkGrid() = default;

void LinkGrid::setLinks(const QList<ApiData>& links)
{
    const QList<ApiData> previous = std::exchange(m_links, links);
    if (!m_selected.isEmpty()) {
        QSet<qint64> kept;
        for (const ApiData& link : m_links) {
            if (link.id && m_selected.contains(*link.id))
                kept.insert(*link.id);
        }
        if (kept != m_selected) {
            m_selected = kept;
            announceSelection();
        }
    }
    if (m_current >= m_links.size())
        m_current = m_links.isEmpty() ? -1 : int(m_links.size()) - 1;
    m_hover = {};
    m_pressed = {};
    viewport()->unsetCursor();
    updateGeometries();
    viewport()->update();
    linkGridAccessibility::linksChanged(*this, previous);
}

void LinkGrid::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    m_card = QPixmap(); // the cached card has the old size
    updateGeometries();
    if (m_current >= 0)
        scrollToIndex(m_current);
    viewport()->update();
}

// The other geometry methods divide by this number, so it must not drop below one.
int LinkGrid::columnCount() const
{
    // The column count follows the whole window, not the tab: a wider sidebar does not change
    // it. Below 280 px the quotient is zero; one column keeps the links reachable there.
    return std::max(1, window()->width() / windowWidthPerColumn);
}

// The margin around the whole grid equals the gap between tiles. tileSize() subtracts it as 2 *
// gap without calling this method, so the two have to change together.
qreal LinkGrid::padding() const
{
    return gap;
}

QSizeF LinkGrid::tileSize() const
{
    const int columns = columnCount();
    const int free = viewport()->width() - 2 * gap - gap * (columns - 1);
    // Whole pixels, and a width divisible by 4, keep every tile exactly 4 : 3 and let the
    // cached card land on the pixel grid; the few pixels left over centre the grid.
    const int width = std::max(4, free / columns / 4 * 4);
    if (m_compact)
        return {qreal(width), qreal(compactTileHeight)};
    return {qreal(width), qreal(width * 3 / 4)};
}

// This is the left margin including the outer gap. In the example of 1000 free pixels and three
// tiles of 332, 4 px are left over and the inset is the gap plus 2. Rounding down keeps the tiles
// on whole pixels.
qreal LinkGrid::leftInset() const
{
    const int columns = columnCount();
    const qreal used = columns * tileSize().width() + gap * (columns - 1);
    return std::max<qreal>(0, std::floor((viewport()->width() - used) / 2));
}

qreal LinkGrid::rowPitch() const
{
    return tileSize().height() + gap;
}

// Rounds up so that a part-filled last row counts: 7 links in 3 columns make 3 rows, and no links
// make none.
int LinkGrid::rowCount() const
{
    const int columns = columnCount();
    return int((m_links.size() + columns - 1) / columns);
}

// With 3 columns, index 7 is row 2, column 1. The result is relative to the viewport and may lie
// outside it; an index out of range gives a null rectangle, which callers test before they read
// m_links.
QRectF LinkGrid::tileRect(int index) const
{
    if (index < 0 || index >= m_links.size())
        return {};
    const int columns = columnCount();
    const QSizeF size = tileSize();
    const int row = index / columns;
    const int column = index % columns;
    const qreal x = leftInset() + column * (size.width() + gap);
    const qreal y = padding() + row * rowPitch() - verticalScrollBar()->value();
    return {QPointF(x, y), size};
}

QRectF LinkGrid::checkBoxRect(int index) const
{
    const QRectF tile = tileRect(index);
    return tile.isNull() ? QRectF() : linkTile::Layout(tile, m_links.at(index), m_compact).boxArea;
}

QRectF LinkGrid::editButtonRect(int index) const
{
    const QRectF tile = tileRect(index);
    return tile.isNull() ? QRectF() : linkTile::Layout(tile, m_links.at(index), m_compact).edit;
}

// The reverse of tileRect(): the scroll offset is added back before dividing. Points in the
// margins, in the gaps or past the last link give -1.
int LinkGrid::indexAt(const QPointF& pos) const
{
    if (m_links.isEmpty())
        return -1;
    const QSizeF size = tileSize();
    const qreal x = pos.x() - leftInset();
    const qreal y = pos.y() + verticalScrollBar()->value() - padding();
    // Must come before the casts: int() rounds towards zero, so a point slightly left of or above
    // the grid would otherwise land in the first column or row.
    if (x < 0 || y < 0)
        return -1;
    const int column = int(x / (size.width() + gap));
    const int row = int(y / rowPitch());
    if (column >= columnCount() || x - column * (size.width() + gap) > size.width() ||
        y - row * rowPitch() > size.height())
        return -1;
    const qint64 index = qint64(row) * columnCount() + column;
    return index < m_links.size() ? int(index) : -1;
}

LinkGrid::Hit LinkGrid::hitAt(const QPointF& pos) const
{
    const int index = indexAt(pos);
    if (index < 0)
        return {};
    const linkTile::Layout layout(tileRect(index), m_links.at(index), m_compact);
    if (layout.boxArea.contains(pos))
        return {index, Part::checkBox};
    if (layout.edit.contains(pos))
        return {index, Part::editButton};
    return {index, Part::tile};
}

// Out-of-range values are clamped, so the key handler can pass plain sums: Up from index 1 in 3
// columns asks for -2 and gets 0. An unchanged index returns before any scrolling, repainting or
// notification.
void LinkGrid::setCurrentIndex(int index)
{
    if (m_links.isEmpty())
        index = -1;
    else
        index = std::clamp(index, 0, int(m_links.size()) - 1);
    if (index == m_current)
        return;
    m_current = index;
    scrollToIndex(index);
    viewport()->update();
    linkGridAccessibility::currentChanged(*this);
}

// Scrolls only as far as needed and leaves a tile already in full view alone. The rectangle
// already contains the scroll offset, so the new value is the old one plus a difference: a top at
// -50 moves the bar back by 50 plus the padding.
void LinkGrid::scrollToIndex(int index)
{
    const QRectF tile = tileRect(index);
    if (tile.isNull())
        return;
    QScrollBar* bar = verticalScrollBar();
    if (tile.top() < 0)
        bar->setValue(bar->value() + int(std::floor(tile.top() - padding())));
    else if (tile.bottom() > viewport()->height())
        bar->setValue(bar->value() + int(std::ceil(tile.bottom() + padding())) -
                      viewport()->height());
}

// Needed whenever the links, the columns or the viewport change, since each of them alters the
// height of the content.
void LinkGrid::updateGeometries()
{
    // Each row's pitch includes a gap below it, but the last row has only the padding there, so
    // one gap is taken off again.
    const qreal content = rowCount() > 0 ? 2 * padding() + rowCount() * rowPitch() - gap : 0;
    QScrollBar* bar = verticalScrollBar();
    // The range ends where the last row's padding meets the viewport's bottom; content that fits
    // gives 0, which hides the bar. Showing or hiding it can change the viewport's width and so
    // bring resizeEvent() back here.
    bar->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
    bar->setPageStep(viewport()->height());
}

// Runs on each show, because the grid may have been put into another window since the last one;
// the old window's filter is then removed. A grid that is its own window needs none, as its
// resizeEvent() does the work.
void LinkGrid::watchWindow()
{
    QWidget* top = window();
    if (top == this || top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    top->installEventFilter(this);
}

bool LinkGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The columns follow the window's width, which can change while the grid keeps its own.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) {
        updateGeometries();
        viewport()->update();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void LinkGrid::showEvent(QShowEvent* event)
{
    watchWindow();
    updateGeometries();
    QAbstractScrollArea::showEvent(event);
}

void LinkGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateGeometries();
}

// Paints only the rows that touch the exposed area. With a pitch of 260, a span from 600 to 1100
// covers rows 2 to 4; inside the top padding the quotient is negative and is raised to row 0.
void LinkGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // Reset before the early return, so an empty grid reports zero tiles.
    m_lastPainted = 0;
    if (m_links.isEmpty())
        return;

    const int columns = columnCount();
    const qreal pitch = rowPitch();
    const qreal top = verticalScrollBar()->value() + event->rect().top() - padding();
    const qreal bottom = verticalScrollBar()->value() + event->rect().bottom() - padding();
    const int firstRow = std::max(0, int(std::floor(top / pitch)));
    const int lastRow = std::min(rowCount() - 1, int(std::floor(bottom / pitch)));
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columns; ++column) {
            const qint64 index = qint64(row) * columns + column;
            if (index >= m_links.size())
                break;
            paintTile(painter, int(index), tileRect(int(index)));
            ++m_lastPainted;
        }
    }
    // Emitted inside the paint event with the painter still open, so a directly connected slot
    // must not repaint the grid.
    if (m_lastPainted > 0)
        Q_EMIT tilesPainted();
}

const QPixmap& LinkGrid::cardPixmap(const QSize& tile) const
{
    // Every card looks the same, so the card with its soft shadow is drawn once per size: the
    // translucent shadow layers are the costliest part of a tile to paint.
    const qreal dpr = devicePixelRatioF();
    if (m_card.isNull() || m_cardTile != tile || !qFuzzyCompare(m_card.devicePixelRatio(), dpr)) {
        m_card = linkTile::drawCard(tile, dpr);
        m_cardTile = tile;
    }
    return m_card;
}

void LinkGrid::paintTile(QPainter& painter, int index, const QRectF& tile) const
{
    const Hit edit{index, Part::editButton};
    linkTile::Look look;
    look.compact = m_compact;
    look.selected = isSelected(index);
    look.focused = index == m_current && hasFocus();
    look.editPressed = m_pressed == edit && m_hover == m_pressed;
    look.editHovered = m_hover == edit;
    linkTile::paint(painter, m_links.at(index), tile, look, cardPixmap(tile.size().toSize()));
}

bool LinkGrid::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAt(help->pos());
        if (index >= 0) {
            const ApiData& link = m_links.at(index);
            const linkTile::Layout layout(tileRect(index), link, m_compact);
            QString text;
            QRectF area;
            if (layout.title.contains(help->pos())) {
                text = link.nama.value_or(QString());
                area = layout.title;
            } else if (layout.subtitle.contains(help->pos())) {
                text = link.url.value_or(QString());
                area = layout.subtitle;
            } else if (layout.durasi.contains(help->pos())) {
                text = linkTile::durasiText(link);
                area = layout.durasi;
            }
            if (!text.isEmpty()) {
                QToolTip::showText(help->globalPos(), wrappedToolTip(text), viewport(),
                                   area.toAlignedRect());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    case QEvent::Leave:
        if (m_hover.part != Part::none) {
            m_hover = {};
            viewport()->unsetCursor();
            viewport()->update();
        }
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LinkGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Hit hit = hitAt(event->position());
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (hit.index >= 0 && (mods & (Qt::ControlModifier | Qt::ShiftModifier))) {
        // A modified click selects and does nothing else: no box toggles, no form opens.
        m_pressed = {};
        if (mods & Qt::ShiftModifier)
            selectRange(m_current < 0 ? hit.index : m_current, hit.index);
        else
            toggleSelected(hit.index);
        // The range's anchor stays where it was; a Ctrl+click moves it.
        if (!(mods & Qt::ShiftModifier) || m_current < 0)
            setCurrentIndex(hit.index);
        viewport()->update();
        event->accept();
        return;
    }
    if (!m_selected.isEmpty())
        clearSelection();
    m_pressed = hit;
    if (hit.index >= 0)
        setCurrentIndex(hit.index);
    viewport()->update();
    event->accept();
}

void LinkGrid::mouseMoveEvent(QMouseEvent* event)
{
    Hit hit = hitAt(event->position());
    // The bare tile has no hover look. Its index stays in the hit, so passing to another tile
    // still counts as a change.
    if (hit.part == Part::tile)
        hit.part = Part::none;
    if (!(hit == m_hover)) {
        const bool wasActive = m_hover.part != Part::none;
        m_hover = hit;
        if (hit.part != Part::none)
            viewport()->setCursor(Qt::PointingHandCursor);
        else if (wasActive)
            viewport()->unsetCursor();
        viewport()->update();
    }
    event->accept();
}

void LinkGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // Copied and cleared first, because toggle() and edit() emit signals whose receivers may call
    // setLinks().
    const Hit pressed = m_pressed;
    m_pressed = {};
    viewport()->update();
    event->accept();
    // A click counts only when press and release land on the same control.
    if (!(hitAt(event->position()) == pressed))
        return;
    if (pressed.part == Part::checkBox)
        toggle(pressed.index);
    else if (pressed.part == Part::editButton)
        edit(pressed.index);
}

void LinkGrid::keyPressEvent(QKeyEvent* event)
{
    const int columns = columnCount();
    const int visibleRows = std::max(1, int(viewport()->height() / rowPitch()));
    const int current = m_current < 0 ? 0 : m_current;
    switch (event->key()) {
    case Qt::Key_Left:
        setCurrentIndex(m_current < 0 ? 0 : current - 1);
        break;
    case Qt::Key_Right:
        setCurrentIndex(m_current < 0 ? 0 : current + 1);
        break;
    case Qt::Key_Up:
        setCurrentIndex(m_current < 0 ? 0 : current - columns);
        break;
    case Qt::Key_Down:
        setCurrentIndex(m_current < 0 ? 0 : current + columns);
        break;
    case Qt::Key_PageUp:
        setCurrentIndex(current - columns * visibleRows);
        break;
    case Qt::Key_PageDown:
        setCurrentIndex(current + columns * visibleRows);
        break;
    case Qt::Key_Home:
        setCurrentIndex(0);
        break;
    case Qt::Key_End:
        setCurrentIndex(int(m_links.size()) - 1);
        break;
    // Once per press: a held key must not open a form again the moment its sheet closes, nor
    // flip the box back and forth.
    case Qt::Key_Space:
        if (event->isAutoRepeat())
            break;
        if (event->modifiers() & Qt::ControlModifier)
            toggleSelected(m_current);
        else
            toggle(m_current);
        break;
    case Qt::Key_A:
        if (event->modifiers() != Qt::ControlModifier) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        selectAll();
        break;
    case Qt::Key_Escape:
        if (m_selected.isEmpty()) {
            event->ignore();
            return;
        }
        clearSelection();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat())
            edit(m_current);
        break;
    // The current tile's menu, as a right click opens it: the Menu key and Shift+F10.
    case Qt::Key_Menu:
    case Qt::Key_F10:
        if (event->key() == Qt::Key_F10 && event->modifiers() != Qt::ShiftModifier) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        if (!event->isAutoRepeat() && m_current >= 0 && m_current < m_links.size())
            openTileMenu(m_current,
                         viewport()->mapToGlobal(tileRect(m_current).center().toPoint()));
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LinkGrid::contextMenuEvent(QContextMenuEvent* event)
{
    // A right click names its tile; the context-menu key the current one.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    const int index = keyboard ? m_current : indexAt(event->pos());
    // Covers the margins, the gaps and the key with no current tile; ignoring the event lets the
    // parent offer its own menu.
    if (index < 0 || index >= m_links.size()) {
        event->ignore();
        return;
    }
    if (!keyboard)
        setCurrentIndex(index);
    openTileMenu(index, keyboard ? viewport()->mapToGlobal(tileRect(index).center().toPoint())
                                 : event->globalPos());
    event->accept();
}

void LinkGrid::openTileMenu(int index, QPoint globalPos)
{
    // Opened with popup(), not exec(): no nested event loop. It goes with the grid.
    auto* menu = new QMenu(this);
    menu->setObjectName(u"tileMenu"_s);
    // A new menu is made for each opening, so a closed one must delete itself or they would pile
    // up under the grid until it is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* history = menu->addAction(u"Riwayat"_s);
    history->setObjectName(u"historyAction"_s);
    // The action holds a copy of the link, not its index: the list may be replaced while the menu
    // is open.
    connect(history, &QAction::triggered, this,
            [this, link = m_links.at(index)] { Q_EMIT historyRequested(link); });
    menu->popup(globalPos);
}

void LinkGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (m_current < 0 && !m_links.isEmpty()) {
        // Start from the first row in view rather than jumping back to the top.
        const int row = std::max(0, int((verticalScrollBar()->value()) / rowPitch()));
        // Scrolled by 600 at a pitch of 260 with 3 columns, the first row in view is 2 and its
        // first tile is 6. Set directly, since setCurrentIndex() would scroll to that tile.
        m_current = std::min(int(m_links.size()) - 1, row * columnCount());
    }
    viewport()->update();
    // Reported even when the index is unchanged, because focus has just arrived on it.
    linkGridAccessibility::currentChanged(*this);
}

void LinkGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Takes away the focus ring, which paintTile() draws only while the grid has focus.
    viewport()->update();
}

// Asks for the change without making it: the tick stays as it is until new links arrive. A link
// without an id cannot be named in the signal, so nothing is sent.
void LinkGrid::toggle(int index)
{
    if (index < 0 || index >= m_links.size())
        return;
    const ApiData& link = m_links.at(index);
    if (!link.id)
        return;
    // The new status goes first, then the id. A status other than 1 counts as off and turns to 1.
    Q_EMIT statusToggled(link.status == 1 ? 0 : 1, *link.id);
}

// Hands over the whole link, so unlike toggle() it also works for one without an id.
void LinkGrid::edit(int index)
{
    if (index < 0 || index >= m_links.size())
        return;
    Q_EMIT editRequested(m_links.at(index));
}

QList<qint64> LinkGrid::selectedIds() const
{
    QList<qint64> ids;
    if (m_selected.isEmpty())
        return ids;
    for (const ApiData& link : m_links) {
        if (link.id && m_selected.contains(*link.id))
            ids.append(*link.id);
    }
    return ids;
}

bool LinkGrid::isSelected(int index) const
{
    if (m_selected.isEmpty() || index < 0 || index >= m_links.size())
        return false;
    const std::optional<qint64>& id = m_links.at(index).id;
    return id && m_selected.contains(*id);
}

void LinkGrid::setSelectedIds(const QList<qint64>& ids)
{
    QSet<qint64> wanted;
    for (const ApiData& link : m_links) {
        if (link.id && ids.contains(*link.id))
            wanted.insert(*link.id);
    }
    if (wanted == m_selected)
        return;
    m_selected = wanted;
    viewport()->update();
    announceSelection();
}

void LinkGrid::selectAll()
{
    QSet<qint64> all;
    for (const ApiData& link : m_links) {
        if (link.id)
            all.insert(*link.id);
    }
    if (all == m_selected)
        return;
    m_selected = all;
    viewport()->update();
    announceSelection();
}

void LinkGrid::clearSelection()
{
    if (m_selected.isEmpty())
        return;
    m_selected.clear();
    viewport()->update();
    announceSelection();
}

void LinkGrid::toggleSelected(int index)
{
    if (index < 0 || index >= m_links.size() || !m_links.at(index).id)
        return;
    const qint64 id = *m_links.at(index).id;
    if (!m_selected.remove(id))
        m_selected.insert(id);
    viewport()->update();
    announceSelection();
}

void LinkGrid::selectRange(int from, int to)
{
    if (from > to)
        std::swap(from, to);
    from = std::max(0, from);
    to = std::min(int(m_links.size()) - 1, to);
    bool changed = false;
    for (int i = from; i <= to; ++i) {
        if (const std::optional<qint64>& id = m_links.at(i).id; id && !m_selected.contains(*id)) {
            m_selected.insert(*id);
            changed = true;
        }
    }
    if (!changed)
        return;
    viewport()->update();
    announceSelection();
}

void LinkGrid::announceSelection()
{
    linkGridAccessibility::selectionChanged(*this);
    Q_EMIT selectionChanged();
}

} // namespace tessarly
