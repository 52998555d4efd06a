// Draws the two pictures of the images folder: logo.png (the mark in the sidebar header) and
// error.jpg (the picture over a failed list load). They are ours, drawn here with QPainter;
// the output is committed, so the build only compiles them in.
//
//   ninja -C <build> tessarly_draw_images && <build>/src/views/tessarly_draw_images [outdir]

#include <QColor>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

const QColor kBlue = QColor::fromRgb(0xFF2196F3);
const QColor kDeepBlue = QColor::fromRgb(0xFF1565C0);
const QColor kLightBlue = QColor::fromRgb(0xFF64B5F6);
const QColor kPaper = QColor::fromRgb(0xFFF6F8FB); // the window background
const QColor kRed = QColor::fromRgb(0xFFF44336);

QString iconFamily()
{
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(TESSARLY_ICON_FONT_PATH));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.constFirst();
}

void drawGlyph(QPainter& p, const QString& family, char16_t code, const QRectF& box,
               const QColor& color)
{
    QFont font(family);
    font.setPixelSize(qRound(box.height()));
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(code)));
}

/// A rounded blue tile with a white pulse line running through it: a monitor's heartbeat.
QImage drawLogo()
{
    const int side = 512;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF tile(24, 24, side - 48, side - 48);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0.0, kLightBlue);
    fill.setColorAt(0.55, kBlue);
    fill.setColorAt(1.0, kDeepBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, 110, 110);

    // A soft highlight over the upper half gives the tile some depth.
    QPainterPath upper;
    upper.addRoundedRect(tile, 110, 110);
    QLinearGradient shine(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    shine.setColorAt(0.0, QColor(255, 255, 255, 60));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    p.drawPath(upper);

    // The pulse.
    const auto at = [&](qreal x, qreal y) {
        return QPointF(tile.left() + x * tile.width(), tile.top() + y * tile.height());
    };
    QPainterPath pulse;
    pulse.moveTo(at(0.14, 0.55));
    pulse.lineTo(at(0.34, 0.55));
    pulse.lineTo(at(0.43, 0.30));
    pulse.lineTo(at(0.55, 0.76));
    pulse.lineTo(at(0.64, 0.46));
    pulse.lineTo(at(0.70, 0.55));
    pulse.lineTo(at(0.76, 0.55));
    QPen pen(Qt::white, 34, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(pulse);

    // The probe's dot at the end of the line.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(at(0.845, 0.55), 30, 30);
    return image;
}

/// A little browser window whose cloud has lost its connection, with a red badge.
QImage drawError(const QString& family)
{
    const int w = 960;
    const int h = 720;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kPaper);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Backdrop: a pale blue disc and a few floating dots.
    QRadialGradient glow(QPointF(w / 2.0, h / 2.0 + 10), 330);
    glow.setColorAt(0.0, QColor::fromRgb(0xFFE3F2FD));
    glow.setColorAt(0.85, QColor::fromRgb(0xFFEAF4FE));
    glow.setColorAt(1.0, kPaper);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(w / 2.0, h / 2.0 + 10), 330, 330);

    const struct
    {
        qreal x, y, r;
        QRgb color;
    } dots[] = {{170, 170, 14, 0xFF90CAF9}, {800, 140, 10, 0xFFFFCDD2}, {830, 520, 16, 0xFFBBDEFB},
                {130, 540, 9, 0xFFFFCDD2},  {720, 640, 8, 0xFF90CAF9},  {250, 640, 12, 0xFFE3F2FD}};
    for (const auto& dot : dots) {
        p.setBrush(QColor::fromRgb(dot.color));
        p.drawEllipse(QPointF(dot.x, dot.y), dot.r, dot.r);
    }

    // Shadow on the ground.
    QRadialGradient shadow(QPointF(w / 2.0, 600), 220);
    shadow.setColorAt(0.0, QColor(21, 101, 192, 60));
    shadow.setColorAt(1.0, QColor(21, 101, 192, 0));
    p.save();
    p.translate(w / 2.0, 600);
    p.scale(1.0, 0.12);
    p.translate(-w / 2.0, -600);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(w / 2.0, 600), 220, 220);
    p.restore();

    // The window.
    const QRectF window(250, 150, 460, 400);
    p.setBrush(QColor(21, 101, 192, 28));
    p.drawRoundedRect(window.translated(0, 10), 28, 28);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor::fromRgb(0xFFBBDEFB), 4));
    p.drawRoundedRect(window, 28, 28);

    // Its title bar with three dots.
    QPainterPath bar;
    bar.addRoundedRect(window, 28, 28);
    QPainterPath top;
    top.addRect(QRectF(window.left(), window.top(), window.width(), 64));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(0xFFE3F2FD));
    p.drawPath(bar.intersected(top).translated(0, 0));
    p.setPen(QPen(QColor::fromRgb(0xFFBBDEFB), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(window, 28, 28);
    p.setPen(Qt::NoPen);
    const QRgb barDots[] = {0xFFEF9A9A, 0xFFFFE082, 0xFFA5D6A7};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor::fromRgb(barDots[i]));
        p.drawEllipse(QPointF(window.left() + 40 + i * 30, window.top() + 32), 9, 9);
    }

    // The disconnected cloud (Material Icons "cloud_off").
    drawGlyph(p, family, 0xE2C1, QRectF(w / 2.0 - 110, window.top() + 88, 220, 220), kBlue);

    // Two lines of grey "text" under it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(0xFFE0E0E0));
    p.drawRoundedRect(QRectF(w / 2.0 - 130, window.top() + 326, 260, 18), 9, 9);
    p.drawRoundedRect(QRectF(w / 2.0 - 85, window.top() + 356, 170, 18), 9, 9);

    // The red badge with an exclamation mark on the window's corner.
    const QPointF badge(window.right() - 8, window.top() + 8);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(badge, 58, 58);
    p.setBrush(kRed);
    p.drawEllipse(badge, 48, 48);
    drawGlyph(p, family, 0xE645, QRectF(badge.x() - 38, badge.y() - 38, 76, 76), Qt::white);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1])
                            : QStringLiteral(TESSARLY_IMAGES_DIR));
    const QString family = iconFamily();
    if (family.isEmpty()) {
        std::fprintf(stderr, "draw_images: cannot load %s\n", TESSARLY_ICON_FONT_PATH);
        return 1;
    }
    const bool ok = drawLogo().save(out.filePath(QStringLiteral("logo.png")), "PNG") &&
                    drawError(family).save(out.filePath(QStringLiteral("error.jpg")), "JPG", 90);
    if (!ok) {
        std::fprintf(stderr, "draw_images: cannot write into %s\n", qPrintable(out.path()));
        return 1;
    }
    std::printf("draw_images: wrote logo.png and error.jpg into %s\n", qPrintable(out.path()));
    return 0;
}
