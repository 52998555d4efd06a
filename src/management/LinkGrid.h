#pragma once

#include "storage/ApiData.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>

class QPainter;

namespace tessarly {

/// The tiles of one Data tab: a vertically scrolling grid laid out by arithmetic, so only the
/// rows in view are ever painted and a list of any length costs what fits on screen.
///
/// One column per 280 logical pixels of the window's width (never fewer than one), 12 px
/// between tiles both ways, every tile 4 : 3. A tile shows the link's name and URL, an "Aktif"
/// box and a filled "Edit" button with the poll interval beside it. The box never redraws
/// itself: a click only asks for the change (statusToggled), and the tile keeps showing the
/// stored status until the owner hands over a new list.
///
/// Keyboard: arrows, Home/End and Page Up/Down move the current tile, Space toggles its box,
/// Enter opens it for editing.
///
/// Selection, for acting on several links at once: Ctrl+click adds or takes out a tile,
/// Shift+click takes the tiles from the current one to the clicked one, Ctrl+Space does what
/// Ctrl+click does for the current tile, Ctrl+A takes every tile shown, and Esc lets go of the
/// selection. A plain click lets go of it too and then does what it always did. A new list
/// keeps only the selected links still on it.
class LinkGrid final : public QAbstractScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkGrid)

public:
    static constexpr int windowWidthPerColumn = 280;
    static constexpr int gap = 12;

    explicit LinkGrid(QWidget* parent = nullptr);
    ~LinkGrid() override;

    void setLinks(const QList<ApiData>& links);
    const QList<ApiData>& links() const { return m_links; }

    /// Compact tiles: as wide, but short (name, URL, and one row with the box, "Edit" and the
    /// interval), so about twice as many fit on a screen.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    static constexpr int compactTileHeight = 94;

    int columnCount() const;
    QSizeF tileSize() const;
    /// Where a tile, its box (with the "Aktif" label) and its "Edit" button lie, in viewport
    /// coordinates at the current scroll position.
    QRectF tileRect(int index) const;
    QRectF checkBoxRect(int index) const;
    QRectF editButtonRect(int index) const;
    int indexAt(const QPointF& viewportPos) const;

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    void scrollToIndex(int index);

    /// The selected links' ids, in the list's order.
    QList<qint64> selectedIds() const;
    bool isSelected(int index) const;
    void setSelectedIds(const QList<qint64>& ids);
    void selectAll();
    void clearSelection();

    /// Tiles drawn by the last paint (what the grid actually costs).
    int lastPaintedTileCount() const { return m_lastPainted; }

Q_SIGNALS:
    void statusToggled(int newStatus, qint64 id);
    void editRequested(const tessarly::ApiData& record);
    /// "Riwayat" was picked in a tile's context menu: show that link's history.
    void historyRequested(const tessarly::ApiData& link);
    void selectionChanged();
    /// Emitted after each paint of the viewport that drew at least one tile.
    void tilesPainted();

protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class LinkGridAccessible; // its "Aktif" and "Edit" actions are a click's

    enum class Part
    {
        none,
        tile,
        checkBox,
        editButton
    };
    struct Hit
    {
        int index = -1;
        Part part = Part::none;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    Hit hitAt(const QPointF& viewportPos) const;
    void updateGeometries();
    void watchWindow();
    qreal padding() const;
    qreal leftInset() const;
    const QPixmap& cardPixmap(const QSize& tile) const;
    qreal rowPitch() const;
    int rowCount() const;
    void paintTile(QPainter& painter, int index, const QRectF& rect) const;
    void toggle(int index);
    void toggleSelected(int index);
    void selectRange(int from, int to);
    void announceSelection();
    void edit(int index);
    /// The tile's menu ("Riwayat") at `globalPos`.
    void openTileMenu(int index, QPoint globalPos);

    QList<ApiData> m_links;
    int m_current = -1;
    QSet<qint64> m_selected;
    bool m_compact = false;
    Hit m_hover;
    Hit m_pressed;
    int m_lastPainted = 0;
    QPointer<QWidget> m_watchedWindow;
    mutable QPixmap m_card;
    mutable QSize m_cardTile;
};

} // namespace tessarly
