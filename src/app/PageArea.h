#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tessarly {

class Page;

/// The right side of the main window. On every render it shows the page of the selected
/// entry: a new page when the selection changed (the previous one is discarded with all it
/// holds), otherwise the same page rendered again. An index without a page shows
/// "Page not found".
class PageArea final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageArea)

public:
    /// Builds the page of an entry, or returns nullptr where the index has none.
    using Factory = std::function<Page*(int index)>;

    explicit PageArea(Factory factory, QWidget* parent = nullptr);

    void render(int selectedIndex);

    /// The widget shown now: a Page, or the "Page not found" text.
    QWidget* currentWidget() const { return m_current; }
    Page* currentPage() const;
    int currentIndex() const { return m_index; }

private:
    Factory m_factory;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_current;
    int m_index = -1;
};

} // namespace tessarly
