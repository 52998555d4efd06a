#pragma once

#include <QColor>
#include <QWidget>

namespace tessarly {

/// The status line of a card: its text in the state colour and, after a failure, a gap and a
/// blue information icon. When it is activatable the whole line reacts to a click, Enter or
/// Space (it takes keyboard focus and shows a hand cursor).
class StatusLine final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusLine)

public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setStatus(const QString& text, const QColor& color, bool withInfoIcon);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }
    bool hasInfoIcon() const { return m_infoIcon; }
    /// The rectangle of the information icon (empty without it).
    QRect iconRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static constexpr int gap = 8;
    static constexpr int iconSize = 24;
    QFont textFont() const;
    int textWidth() const;

    QString m_text;
    QColor m_color;
    bool m_infoIcon = false;
    bool m_pressed = false;
};

} // namespace tessarly
