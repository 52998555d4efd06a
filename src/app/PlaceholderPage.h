#pragma once

#include "views/Page.h"

namespace tessarly {

/// Stands in for a page that is not part of the build yet: its title, centred, and a count
/// of its renders.
class PlaceholderPage final : public Page
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderPage)

public:
    explicit PlaceholderPage(const QString& title, QWidget* parent = nullptr);
    void render() override;
    int renderCount() const { return m_renders; }

private:
    int m_renders = 0;
};

} // namespace tessarly
