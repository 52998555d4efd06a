#pragma once

#include <QWidget>

namespace tessarly {

/// A page of the main window's page area. The window keeps the page while the same entry
/// stays selected and calls render() on every change of the sidebar state; a page decides
/// what a rendering does (the Home page, for one, renders every card again). A page that has
/// just been created draws itself; render() is only called for the changes after that.
class Page : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    virtual void render() = 0;
};

} // namespace tessarly
