#include "views/Theme.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// The font is compiled in (see CMakeLists.txt), so loading it can only fail on a broken
// build; the family name is looked up once per process.
QString iconFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(u":/fonts/MaterialIcons-Regular.ttf"_s);
        const QStringList families =
            id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qWarning("Tessarly: the embedded Material Icons font could not be loaded");
            return u"Material Icons"_s;
        }
        return families.constFirst();
    }();
    return family;
}

/// Draws one glyph of the icon font into whatever rectangle the icon is asked for, at the
/// target's own resolution: the glyph is painted, not scaled from a bitmap, so it stays sharp
/// at every size and device pixel ratio.
class GlyphIconEngine final : public QIconEngine
{
public:
    GlyphIconEngine(char16_t codePoint, const QColor& color, int pixelSize)
        : m_codePoint(codePoint), m_color(color), m_pixelSize(pixelSize)
    {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        // The font's glyphs fill an em square that sits on the baseline, so a font as large
        // as the square puts the icon exactly into it.
        const int side = qMin(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2.0,
                            rect.y() + (rect.height() - side) / 2.0, side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(color);
        painter->setFont(iconFont(side));
        painter->drawText(square, Qt::AlignCenter, QString(QChar(m_codePoint)));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // QIcon hands over the size in device pixels together with the ratio it is meant for.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), (QSizeF(size) / scale).toSize()), mode, state);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(m_pixelSize, m_pixelSize)};
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    QIconEngine* clone() const override
    {
        return new GlyphIconEngine(m_codePoint, m_color, m_pixelSize);
    }
    QString key() const override { return u"tessarly.glyph"_s; }

private:
    char16_t m_codePoint;
    QColor m_color;
    int m_pixelSize;
};

} // namespace

QString cssColor(QRgb color)
{
    if (qAlpha(color) == 255)
        return QColor::fromRgb(color).name();
    return u"rgba(%1, %2, %3, %4)"_s.arg(qRed(color))
        .arg(qGreen(color))
        .arg(qBlue(color))
        .arg(qAlpha(color));
}

QString cssColor(QRgb color, qreal opacity)
{
    return u"rgba(%1, %2, %3, %4)"_s.arg(qRed(color))
        .arg(qGreen(color))
        .arg(qBlue(color))
        .arg(opacity);
}

QFont iconFont(int pixelSize)
{
    QFont font(iconFamily());
    font.setPixelSize(qMax(1, pixelSize));
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QIcon materialIcon(char16_t codePoint, const QColor& color, int pixelSize)
{
    return QIcon(new GlyphIconEngine(codePoint, color, pixelSize));
}

} // namespace tessarly
