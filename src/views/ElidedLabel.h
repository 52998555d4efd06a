#pragma once

#include <QWidget>

namespace tessarly {

/// One line of text that ends in "…" where it does not fit; the whole text is then its tool
/// tip. Unlike a QLabel it asks for no minimum width, so a layout can give it any share of a
/// row (the card's 5 : 3 split relies on that).
class ElidedLabel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    /// The text as it is drawn at the current width.
    QString displayedText() const;
    bool isElided() const;
    /// Where the drawn text lies, in this label's coordinates; empty when nothing is drawn.
    QRect textRect() const;

    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();

    QString m_text;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace tessarly
