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
    /// Tab (`forward`) or Shift+Tab brought the focus into the page from outside it, to
    /// wherever the window's focus chain led; a page whose own order differs from that chain
    /// moves it to its first or last stop here.
    virtual void focusEnteredByTab(bool forward) { Q_UNUSED(forward) }
};

} // namespace tessarly
