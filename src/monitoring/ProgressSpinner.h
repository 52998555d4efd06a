#pragma once

#include "views/FrameTicker.h"

#include <QWidget>

namespace tessarly {

class Clock;

/// The small indeterminate progress circle of a probing card: radius 12 on a transparent
/// disc, an arc that turns and breathes. It animates on the shared frame ticker while shown.
class ProgressSpinner final : public QWidget, public FrameAnimated
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressSpinner)

public:
    static constexpr int radius = 12;

    explicit ProgressSpinner(Clock& clock, QWidget* parent = nullptr);
    ~ProgressSpinner() override;

    QSize sizeHint() const override { return {2 * radius, 2 * radius}; }
    QWidget* frameWidget() override { return this; }
    void onFrame() override { update(); }
    bool tellsPaints() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock& m_clock;
};

} // namespace tessarly
