/*
 * Lays out the search row as two stacked horizontal layouts and moves one box of page controls
 * between them as the width changes. Typed text and requests to close leave as signals. Neither
 * Esc nor the close button hides the row by itself: the owner has to answer closeRequested() by
 * calling close(). m_controlsBelow records which layout holds the box, and adding a control and
 * resizing both recompute it through placeControls().
 */
#include "views/FindBar.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

FindBar::FindBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(u"findBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    // The #findBar selector ties the frame to this object's name, so the border is not repeated on
    // child widgets.
    setStyleSheet(u"#findBar { background: %1; border: 1px solid %2; border-radius: 8px; }"_s.arg(
        cssColor(colors::grey50), cssColor(colors::grey300)));

    auto* rows = new QVBoxLayout(this);
    // The side margins here, the row spacing of 8 and the 20-pixel icon are repeated as literals
    // in placeControls(); change them together.
    rows->setContentsMargins(10, 4, 4, 4);
    rows->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    rows->addLayout(row);
    m_firstRow = row;
    m_secondRow = new QHBoxLayout;
    m_secondRow->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(m_secondRow);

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

    m_controlsBox = new QWidget(this);
    m_controlsBox->setObjectName(u"findControls"_s);
    m_controls = new QHBoxLayout(m_controlsBox);
    m_controls->setContentsMargins(0, 0, 0, 0);
    m_controls->setSpacing(4);
    m_controlsBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_controlsBox->hide(); // until a control comes
    row->addWidget(m_controlsBox);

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

    // Hidden explicitly, so showing the parent does not bring the row up with it.
    hide();
}

FindBar::~FindBar() = default;

QString FindBar::text() const
{
    return m_field->text();
}

void FindBar::addControl(QWidget* control)
{
    control->setParent(m_controlsBox);
    control->installEventFilter(this);
    // A fixed width keeps the control at its size hint, which placeControls() counts on when it
    // adds up the row.
    control->setSizePolicy(QSizePolicy::Fixed, control->sizePolicy().verticalPolicy());
    m_controls->addWidget(control);
    m_controlsBox->show();
    placeControls();
    // Tab goes from the field through the controls, in their order, to the close button.
    if (control->focusPolicy() & Qt::TabFocus) {
        // With controls A then B, the chain becomes field, A, B, close: each new stop goes after
        // the last one and is linked to the close button again.
        QWidget::setTabOrder(m_lastStop ? m_lastStop : m_field, control);
        QWidget::setTabOrder(control, m_close);
        m_lastStop = control;
    }
}

void FindBar::open()
{
    // Calling this on a row already open just selects the text again, so typing replaces it.
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::close()
{
    // textChanged goes out only if the field held text, and it does so before the row is hidden.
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
        // Returning true ends the event here, so the watched widget never receives this Esc.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Catches an Esc that a child without the event filter leaves unhandled, such as the close button.
void FindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void FindBar::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    placeControls();
}

void FindBar::placeControls()
{
    if (m_controls->isEmpty())
        return;
    // What the first row needs with the controls in it: the field at its least, the icon, the
    // controls, the close button, the gaps and the margins.
    const int needed = 10 + 4 + 20 + m_field->minimumWidth() + m_controlsBox->sizeHint().width() +
                       m_close->sizeHint().width() + 3 * 8;
    // With controls 200 wide, a close button of 26 and the field's minimum of 160, needed is 444:
    // at 444 the controls stay beside the field, at 443 they drop below.
    const bool below = width() < needed;
    // Resizing calls this repeatedly; leaving when nothing changed keeps a second stretch out of
    // the lower row.
    if (below == m_controlsBelow)
        return;
    m_controlsBelow = below;
    if (below) {
        m_firstRow->removeWidget(m_controlsBox);
        m_secondRow->addWidget(m_controlsBox);
        m_secondRow->addStretch(1);
    } else {
        while (QLayoutItem* item = m_secondRow->takeAt(0))
            delete item; // the stretch; the box's item goes with it, the box stays
        m_firstRow->insertWidget(m_firstRow->indexOf(m_close), m_controlsBox);
    }
}

// The caller connects clicked() itself; the parent, if given, owns the button.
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
