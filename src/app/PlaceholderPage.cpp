/*
 * Shows a fixed title centred in the page; the constructor builds the label once, so a later
 * render only raises a counter and leaves the widgets as they are.
 */
#include "app/PlaceholderPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tessarly {

PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent) : Page(parent)
{
    setObjectName(QStringLiteral("placeholderPage"));
    auto* label = new QLabel(title, this);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    auto* column = new QVBoxLayout(this);
    column->addWidget(label);
}

void PlaceholderPage::render()
{
    ++m_renders;
}

} // namespace tessarly
