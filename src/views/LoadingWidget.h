#pragma once

#include "views/FrameTicker.h"

#include <QElapsedTimer>
#include <QWidget>

#include <optional>

class QLabel;

namespace tessarly {

/// A 150 x 150 white box (radius 12) with three bouncing blue dots over an optional grey
/// message. The animation clock starts when the box is shown and stops when it is removed; while
/// shown, the box repaints its dots on the shared frame ticker.
class LoadingWidget final : public QWidget, public FrameAnimated
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadingWidget)

public:
    explicit LoadingWidget(const std::optional<QString>& message = std::nullopt,
                           QWidget* parent = nullptr);
    ~LoadingWidget() override;

    /// Re-rendering with a (new) message keeps the animation clock running.
    void setMessage(const std::optional<QString>& message);
    QString messageText() const;

    /// One animation cycle, in milliseconds.
    static constexpr int cycleMs = 1400;
    /// Scale of dot `index` (0..2, from the left) at clock value `t` in [0, 1).
    static qreal dotScale(int index, qreal t);

    /// Milliseconds since the clock started, or -1 while it is stopped (box not shown).
    qint64 clockElapsed() const;
    /// The clock's value in [0, 1), 0 while it is stopped.
    qreal clockValue() const;

    QWidget* frameWidget() override { return this; }
    void onFrame() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_dots = nullptr;
    QLabel* m_message = nullptr;
    QElapsedTimer m_clock;
};

} // namespace tessarly
