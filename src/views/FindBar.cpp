#include "views/FindBar.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tessarly {

FindBar::FindBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(u"findBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#findBar { background: %1; border: 1px solid %2; border-radius: 8px; }"_s.arg(
        cssColor(colors::grey50), cssColor(colors::grey300)));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 4, 4);
    row->setSpacing(8);

    auto* icon = new QLabel(this);
    icon->setPixmap(materialIcon(icons::search, QColor::fromRgb(colors::grey600), 20)
                        .pixmap(QSize(20, 20), devicePixelRatioF()));
    row->addWidget(icon);

    m_field = new QLineEdit(this);
    m_field->setObjectName(u"findField"_s);
    m_field->setPlaceholderText(u"Find by name or URL"_s);
    m_field->setAccessibleName(u"Find links by name or URL"_s);
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(160);
    setPixelFont(m_field, 14);
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &FindBar::textChanged);
    row->addWidget(m_field, 1);

    m_controls = new QHBoxLayout;
    m_controls->setContentsMargins(0, 0, 0, 0);
    m_controls->setSpacing(4);
    row->addLayout(m_controls);

    m_close = new QToolButton(this);
    m_close->setObjectName(u"findClose"_s);
    m_close->setIcon(materialIcon(icons::close, QColor::fromRgb(colors::grey700), 18));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setToolTip(u"Close (Esc)"_s);
    m_close->setAccessibleName(u"Close the find bar"_s);
    m_close->setFocusPolicy(Qt::StrongFocus);
    connect(m_close, &QToolButton::clicked, this, &FindBar::closeRequested);
    row->addWidget(m_close);

    hide();
}

FindBar::~FindBar() = default;

QString FindBar::text() const
{
    return m_field->text();
}

void FindBar::addControl(QWidget* control)
{
    control->setParent(this);
    control->installEventFilter(this);
    m_controls->addWidget(control);
}

void FindBar::open()
{
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::close()
{
    m_field->clear();
    hide();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    // The field and the controls take their keys first; Esc on any of them closes the row
    // (a combo box's open list takes its own Esc before it gets here).
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

QToolButton* FindBar::openButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(u"findButton"_s);
    button->setIcon(materialIcon(icons::search, QColor::fromRgb(colors::primary), 22));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(u"Find (Ctrl+F)"_s);
    button->setAccessibleName(u"Find links"_s);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace tessarly
