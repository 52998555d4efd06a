#pragma once

#include "views/Theme.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QRgb>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tessarly::historyview {

// What the history window's parts (the window, its chart and its phase bar) share of their
// looks.

/// The application font at `pixelSize` pixels.
QFont pixelFont(int pixelSize, QFont::Weight weight = QFont::Normal);
/// A time of the record as the user reads it: local, to the second.
QString localTime(const QDateTime& utc);
/// A plain-text label in `color` at `pixelSize` pixels.
QLabel* textLabel(const QString& text, int pixelSize, QRgb color, QWidget* parent,
                  QFont::Weight weight = QFont::Normal);

/// A white panel with rounded corners and a soft outline, or a tinted one for a notice.
class Panel final : public QWidget
{
public:
    explicit Panel(QWidget* parent, QRgb fill = colors::panelFill,
                   QRgb outline = colors::panelOutline);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_fill;
    QColor m_outline;
};

/// The column of a panel, with the panels' margins and spacing.
QVBoxLayout* panelLayout(Panel* panel);

} // namespace tessarly::historyview
