#pragma once

#include <QPushButton>

class QTimer;

namespace tessarly {

/// A filled button of the link form. While spinning it shows a small turning progress circle
/// in place of its label.
class SpinnerButton final : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpinnerButton)

public:
    SpinnerButton(const QString& text, const QColor& fill, QWidget* parent = nullptr);

    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    bool m_spinning = false;
    int m_angle = 0;
    QTimer* m_timer = nullptr;
};

} // namespace tessarly
