#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>

class QLabel;
class QHBoxLayout;

namespace tessarly {

/// The frame of one monitored link: white card, radius 8, outline 0.3 in the border colour;
/// a row split 5 : 3 between the title block (name, url, status view at its right end) and
/// the timer view (right-aligned, centred vertically). Kept and updated, not rebuilt.
class CardApi final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardApi)

public:
    CardApi(const QString& name, const QString& url, QWidget* statusView, QWidget* timerView,
            const QColor& borderColor, QWidget* parent = nullptr);

    /// Replace the status / timer view (the card takes ownership; the old one is deleted).
    void setStatusView(QWidget* view);
    void setTimerView(QWidget* view);
    void setBorderColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }

    QWidget* titleBlock() const;
    QWidget* timerPart() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // implementation members chosen by the implementer
    QColor m_borderColor;
    struct Parts;
    Parts* m_parts = nullptr;
};

} // namespace tessarly
