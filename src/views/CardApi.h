#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>

#include <memory>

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
    ~CardApi() override;

    /// Replace the status / timer view (the card takes ownership; the old one is deleted).
    void setStatusView(QWidget* view);
    void setTimerView(QWidget* view);
    void setBorderColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    /// How strongly the card is highlighted, from 0 (its usual look) to 1: its background
    /// takes on a tint of the primary colour and its outline widens in that colour, on the
    /// same rounded frame.
    void setHighlight(qreal strength);
    qreal highlight() const { return m_highlight; }

    /// The compact look: smaller texts and margins, for a card about half as tall.
    void setCompact(bool compact);

    void setName(const QString& name);
    void setUrl(const QString& url);
    QString name() const;
    QString url() const;
    QWidget* statusView() const;
    QWidget* timerView() const;

    /// The left part (five eighths of the inner width) and the right part (three eighths).
    QWidget* titleBlock() const;
    QWidget* timerPart() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_borderColor;
    qreal m_highlight = 0;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace tessarly
