#pragma once

#include <QLayout>
#include <QList>

namespace tessarly {

/// A row that splits its inner width between its items by fixed shares, whatever the items'
/// size hints say (a box layout with stretch factors gives way to minimum sizes, so a long
/// title would push the split off). Every item gets the full inner height.
class RatioRowLayout final : public QLayout
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RatioRowLayout)

public:
    explicit RatioRowLayout(QWidget* parent = nullptr);
    ~RatioRowLayout() override;

    /// Adds a widget that takes `shares` parts of the width.
    void addWidget(QWidget* widget, int shares);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    struct Entry
    {
        QLayoutItem* item;
        int shares;
    };
    QSize total(bool minimum) const;

    QList<Entry> m_items;
};

} // namespace tessarly
