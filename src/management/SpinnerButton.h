#pragma once

#include "views/FrameTicker.h"

#include <QPushButton>

namespace tessarly {

/// A filled button of the link form. While spinning it shows a small turning progress circle
/// in place of its label, turned one step each frame of the shared frame ticker.
class SpinnerButton final : public QPushButton, public FrameAnimated
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpinnerButton)

public:
    SpinnerButton(const QString& text, const QColor& fill, QWidget* parent = nullptr);
    ~SpinnerButton() override;

    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }
    /// The circle's turn in degrees, in [0, 360).
    int angle() const { return m_angle; }

    QWidget* frameWidget() override { return this; }
    void onFrame() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_fill;
    bool m_spinning = false;
    int m_angle = 0;
};

} // namespace tessarly
