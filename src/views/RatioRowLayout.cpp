/*
 * Splits a row's width among its items by whole-number shares. Adding an item stores it with its
 * shares and invalidates the layout; setGeometry() later turns running share totals into pixel
 * edges. Size hints shape only what the row asks for, not the split.
 */
#include "views/RatioRowLayout.h"

#include <QWidgetItem>

namespace tessarly {

RatioRowLayout::RatioRowLayout(QWidget* parent) : QLayout(parent) {}

RatioRowLayout::~RatioRowLayout()
{
    // takeAt() hands over ownership and ends the loop with null; deleting a QWidgetItem leaves its
    // widget alive.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void RatioRowLayout::addWidget(QWidget* widget, int shares)
{
    addChildWidget(widget);
    // At least one share each, so the divisor in setGeometry() is 0 only for an empty row.
    m_items.append({new QWidgetItem(widget), qMax(1, shares)});
    invalidate();
}

void RatioRowLayout::addItem(QLayoutItem* item)
{
    m_items.append({item, 1});
    invalidate();
}

QLayoutItem* RatioRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).item : nullptr;
}

QLayoutItem* RatioRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index).item;
    invalidate();
    return item;
}

QSize RatioRowLayout::total(bool minimum) const
{
    int width = 0;
    int height = 0;
    for (const Entry& entry : m_items) {
        if (entry.item->isEmpty())
            continue;
        const QSize size = minimum ? entry.item->minimumSize() : entry.item->sizeHint();
        // The minimum width is just the margins, so wide content cannot hold the row open.
        if (!minimum)
            width += size.width();
        height = qMax(height, size.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize RatioRowLayout::sizeHint() const
{
    return total(false);
}

QSize RatioRowLayout::minimumSize() const
{
    return total(true);
}

void RatioRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    // Hidden items count here, though total() skips them: their slot stays empty and the others
    // keep their widths.
    int allShares = 0;
    for (const Entry& entry : m_items)
        allShares += entry.shares;
    if (allShares == 0)
        return;
    // Place the edges by the running share total, so the rounding never adds up and the last
    // item ends exactly at the right edge.
    int sharesBefore = 0;
    for (const Entry& entry : m_items) {
        // Inner width 101 with shares 5 and 3: the common edge is round(63.125) = 63, giving
        // widths 63 and 38.
        const int left = inner.left() + qRound(qreal(inner.width()) * sharesBefore / allShares);
        sharesBefore += entry.shares;
        const int right = inner.left() + qRound(qreal(inner.width()) * sharesBefore / allShares);
        entry.item->setGeometry(QRect(left, inner.top(), right - left, inner.height()));
    }
}

} // namespace tessarly
