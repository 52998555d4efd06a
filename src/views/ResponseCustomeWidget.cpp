#include "views/ResponseCustomeWidget.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr int imageHeight = 250;
constexpr int messagePixelSize = 18;

/// The picture at a fixed height, as wide as its aspect ratio asks. It is scaled when painted,
/// so it is drawn from the full-size picture at whatever pixel ratio the screen has.
class PictureView final : public QWidget
{
public:
    PictureView(const QPixmap& picture, QWidget* parent) : QWidget(parent), m_picture(picture)
    {
        const int width = m_picture.isNull() || m_picture.height() == 0
                              ? imageHeight
                              : qRound(qreal(imageHeight) * m_picture.width() / m_picture.height());
        setFixedSize(width, imageHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_picture.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_picture);
    }

private:
    QPixmap m_picture;
};

/// The asset paths are written as in the images folder ("images/error.jpg"); they are compiled
/// in under ":/", so a path that is not a file on disk is looked up there.
QPixmap loadPicture(const QString& path)
{
    if (!path.startsWith(u':') && !QFile::exists(path)) {
        QPixmap embedded(u":/"_s + path);
        if (!embedded.isNull())
            return embedded;
    }
    return QPixmap(path);
}

} // namespace

ResponseCustomeWidget::ResponseCustomeWidget(const QString& message, QWidget* action,
                                             const QString& imagePath, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"responseCustomeWidget"_s);

    const QPixmap pixmap = loadPicture(imagePath);
    if (pixmap.isNull())
        qWarning("Tessarly: image asset %s not found", qUtf8Printable(imagePath));
    auto* picture = new PictureView(pixmap, this);
    picture->setObjectName(u"responseImage"_s);

    auto* text = new QLabel(message, this);
    text->setObjectName(u"responseMessage"_s);
    // The message is a failure's text, which may quote stored values: never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPixelFont(text, messagePixelSize);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colors::grey));
    text->setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    column->addWidget(text);
    if (action)
        column->addWidget(action, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace tessarly
