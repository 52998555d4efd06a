#pragma once

#include "views/FrameTicker.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <memory>

namespace tessarly {

class Clock;

/// The text of a countdown with `remainingUs` microseconds left: whole hours, minutes and
/// seconds, each cut down; "h:mm:ss" with two digits each from one hour up, "mm:ss" from one
/// minute up, and the seconds alone (no leading zero) below a minute.
QString countdownText(qint64 remainingUs);

/// The circular countdown of a card: in a 62-px square, a light-grey ring (stroke 12, round
/// ends, at half the side), the remaining fraction as an arc in the light shade from the top
/// clockwise, a disc of radius side / 2.2 in the state colour and the white text in the
/// middle. The stroke reaches 6 px beyond the square, so the widget reserves that margin.
/// It reads the clock when it paints and asks the frame ticker to repaint only when the
/// text or the arc visibly changed (the arc moves by a pixel along the ring at most every
/// length / 195, so an hour's countdown repaints once a second, for its text). It always sits on a
/// white card, so it paints its own white background and spares the card a repaint on every step.
class CountdownView final : public QWidget, public FrameAnimated
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CountdownView)

public:
    static constexpr int side = 62;
    static constexpr int stroke = 12;
    static constexpr int margin = stroke / 2;

    explicit CountdownView(Clock& clock, QWidget* parent = nullptr);
    ~CountdownView() override;

    /// The whole picture drawn at `scale` of its size (the compact cards' smaller countdown),
    /// its text kept at a readable size.
    void setScale(qreal scale);
    qreal scale() const { return m_scale; }
    /// The side of the widget at `scale`.
    static int widgetSide(qreal scale = 1.0);

    /// Starts showing a countdown of `lengthSeconds` that began at `startNs` (clock time).
    void start(qint64 startNs, qint64 lengthSeconds, const QColor& color, const QColor& lightColor);

    qint64 lengthSeconds() const { return m_lengthSeconds; }
    QColor color() const { return m_color; }
    /// Remaining time now, in microseconds, and the text shown for it.
    qint64 remainingUs() const;
    QString text() const { return countdownText(remainingUs()); }
    /// The remaining fraction of the turn, 1 at the start and 0 at the end.
    double remainingFraction() const;

    QSize sizeHint() const override;
    QWidget* frameWidget() override { return this; }
    FrameChange frameChange() override;
    void onFrame() override;
    bool tellsPaints() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The arc is drawn in steps of about one pixel along the ring (2 * pi * 31); a frame
    // repaints only when the step or the text changes.
    static constexpr int arcSteps = 195;
    /// What the picture shows at this moment, as two integers: the arc's step and the whole
    /// seconds left (the text is made from them alone).
    struct Shown
    {
        int step = -1;
        qint64 seconds = -1;
        bool operator==(const Shown&) const = default;
    };
    Shown shownNow(); // and keeps the remaining time it read
    /// Where the text lies when painted, with a margin.
    QRect textRect(const QStaticText& text) const;
    /// Whether the whole picture within `area` is the disc's colour (and the text).
    bool insideOpaqueDisc(const QRect& area) const;
    /// What the arc's moving from one step to another changes, in the widget's coordinates.
    QRect arcChangeRect(int fromStep, int toStep) const;
    QRect m_paintedTextRect;
    /// The text's font, at this scale, for a text with or without hours.
    const QFont& textFont(bool hours);
    qint64 m_lastRemainingUs = 0;

    Clock& m_clock;
    qreal m_scale = 1.0;
    qint64 m_startNs = 0;
    qint64 m_lengthSeconds = 0;
    QColor m_color;
    QColor m_lightColor;
    // What the painting reuses from frame to frame (see paintEvent()).
    QFont m_textFont;
    QFont m_hoursTextFont;
    bool m_textFontsMade = false;
    struct TextTable;
    std::shared_ptr<TextTable> m_texts;
    std::shared_ptr<TextTable> m_hoursTexts;
    void takeText(qint64 seconds);
    QStaticText m_staticText; // shared with every countdown showing the same text
    qint64 m_staticSeconds = -1;
    QPixmap m_ring;
    QPixmap m_disc;
    QColor m_layersColor;
    qreal m_layersDpr = 0;
    struct ArcPictures;
    static std::shared_ptr<const ArcPictures> arcPictures(qreal dpr, const QColor& light);
    std::shared_ptr<const ArcPictures> m_arc;
    int m_paintedStep = -1;
    qint64 m_paintedSeconds = -1;
    bool m_partAsked = false; // onFrame() asked for a part of the picture
    Shown m_shown; // as last painted, or asked for by the frame ticker
};

} // namespace tessarly
