#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <optional>

class QVariantAnimation;

namespace tessarly {

/// A modal sheet that slides up from the bottom of the window (400 ms) over everything in it,
/// sidebar included, with the window dimmed behind. Clicking the dimmed area does nothing.
/// It is closed by its content (dismiss with or without a result), by Esc, or by dragging it
/// down: released faster than 500 px/s downward or with less than 60 % of its height on screen
/// it closes without a result, otherwise it springs back.
///
/// The sheet is shown with an animation and never runs an event loop of its own: the opener
/// learns the outcome through closed(). It deletes itself once it has slid away.
class BottomSheet final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BottomSheet)

public:
    static constexpr int slideInMs = 400;
    static constexpr qreal closingSpeed = 500; // logical px per second, downward
    static constexpr qreal keptOnScreen = 0.6; // share of the height that must stay visible

    /// Opens a sheet over the whole window that `anchor` lives in, showing `content`, which
    /// the sheet takes over.
    static BottomSheet* open(QWidget* anchor, QWidget* content);

    ~BottomSheet() override;

    bool isOpen() const { return m_open; }
    /// Closes the sheet with a result, or none; the first call wins, later ones do nothing.
    void dismiss(const std::optional<QString>& result = std::nullopt);

    QWidget* panel() const { return m_panel; }
    QWidget* content() const { return m_content; }

    /// The sheet that `widget` is shown in, if any.
    static BottomSheet* of(const QWidget* widget);

Q_SIGNALS:
    void closed(const std::optional<QString>& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    BottomSheet(QWidget* window, QWidget* content);

    int panelHeight() const;
    int openTop() const;
    void placePanel();
    void animateTo(qreal shown, int durationMs, bool thenDelete);

    QWidget* m_panel = nullptr;
    QWidget* m_content = nullptr;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_previousFocus;
    QVariantAnimation* m_animation = nullptr;
    bool m_open = true;
    qreal m_shown = 0; // 0 hidden below the window's edge, 1 fully up
    qreal m_dim = 0;   // 0 .. 1 of the full dimming

    // Drag state.
    bool m_dragging = false;
    qreal m_pressY = 0;
    qreal m_shownAtPress = 0;
    QElapsedTimer m_clock;
    std::deque<std::pair<qint64, qreal>> m_samples; // (ms, y)
};

} // namespace tessarly
