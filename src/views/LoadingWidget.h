#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <optional>

namespace tessarly {

/// A 150 x 150 white box (radius 12) with three bouncing blue dots over an optional grey
/// message. The animation clock starts when the box is shown and stops when it is removed.
class LoadingWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoadingWidget)

public:
    explicit LoadingWidget(const std::optional<QString>& message = std::nullopt,
                           QWidget* parent = nullptr);

    /// Re-rendering with a (new) message keeps the animation clock running.
    void setMessage(const std::optional<QString>& message);
    QString messageText() const;
};

} // namespace tessarly
