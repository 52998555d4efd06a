#pragma once

#include <QWidget>

namespace tessarly {

/// A centred column: the image (height 250), the grey message (size 18), and the caller's action.
class ResponseCustomeWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResponseCustomeWidget)

public:
    ResponseCustomeWidget(const QString& message, QWidget* action, const QString& imagePath,
                          QWidget* parent = nullptr);
};

} // namespace tessarly
