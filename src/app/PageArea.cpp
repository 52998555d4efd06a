#include "app/PageArea.h"

#include "views/Page.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

PageArea::PageArea(Factory factory, QWidget* parent)
    : QWidget(parent), m_factory(std::move(factory))
{
    setObjectName(u"pageArea"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

Page* PageArea::currentPage() const
{
    return qobject_cast<Page*>(m_current.data());
}

void PageArea::render(int selectedIndex)
{
    if (m_current && selectedIndex == m_index) {
        // Same entry: the page keeps its state and only renders again.
        if (Page* page = currentPage())
            page->render();
        return;
    }

    // Another entry: the old page goes, with everything on it (its loaders, timers and
    // pending results, which are bound to it).
    delete m_current.data();
    m_index = selectedIndex;

    QWidget* next = m_factory ? m_factory(selectedIndex) : nullptr;
    if (!next) {
        auto* notFound = new QLabel(u"Page not found"_s);
        notFound->setObjectName(u"pageNotFound"_s);
        notFound->setAlignment(Qt::AlignCenter);
        next = notFound;
    }
    m_current = next;
    m_layout->addWidget(next);
    next->show();
}

} // namespace tessarly
