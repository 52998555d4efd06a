/*
 * Draws the collapsible sidebar and moves it between its narrow and wide forms with one progress
 * value from 0 to 1. Clicks on the entries and the toggle do not change the view directly: they
 * write into the shared SidebarState, and render() reads that state back, marks the selected entry
 * and starts the animation. Each animation step goes through apply(), which works out the geometry
 * and hands it to child widgets that paint themselves. Sidebar does not connect to changed()
 * itself, so its owner has to call render() once after construction, for the first selection and
 * chevron, and again after each change.
 */
#include "app/Sidebar.h"

#include "app/SidebarState.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// Outer gap around the panel while collapsed; the right side keeps it when extended, the other
// three shrink to 0.
constexpr int margin = 10;
constexpr qreal collapsedRadius = 12.0;
constexpr int contentPadding = 8; // between the panel's edge and its content
constexpr int headerCollapsedHeight = 60;
constexpr int headerExtendedHeight = 150;
// Caps the header when extended: the panel then leaves 200 - 2 * 8 = 184, more than the header may
// take.
constexpr int headerMaxWidth = 150;
constexpr qreal headerRadius = 8.0;
constexpr int entryIconSize = 20;
// Gap between the icon's right edge and the start of the label.
constexpr int labelIndent = 30;
constexpr int entryHeight = 44;
constexpr int entryPaddingExtended = 14;
constexpr qreal entryRadius = 10.0;
constexpr int toggleHeight = 40;
constexpr int labelPixelSize = 14;
// Width of the stretch at the end of an overlong label over which it fades to nothing.
constexpr int fadeWidth = 24;
constexpr char16_t settingsIcon = 0xE8B8; // Material Icons "settings" (a gear)

QColor primary()
{
    return QColor::fromRgb(colors::primary);
}

/// The theme's hover colour: black at 4 % over whatever lies below.
QColor hoverColor()
{
    return {0, 0, 0, 10};
}

// Linear blend that does not clamp: t = 0 gives `from`, t = 1 gives `to`, and `from` may be the
// larger, as with margins that shrink.
qreal lerp(qreal from, qreal to, qreal t)
{
    return from + (to - from) * t;
}

/// Ease-in (slow start), the curve the labels fade with.
QEasingCurve easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) implicitly; the last point has to be (1, 1) so that progress 1
    // gives a fully opaque label.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve;
}

/// Whether focus came from the keyboard: only then is the focus mark drawn, so a click or
/// the window's first activation leaves no ring behind.
bool isKeyboardFocus(Qt::FocusReason reason)
{
    // Coming back to the window gives the button focus with an activation reason, so the mark
    // stays away until Tab moves the focus again.
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

/// The keyboard focus mark shared by the entries and the toggle.
void drawFocusRing(QPainter& painter, const QRectF& rect)
{
    painter.save();
    QColor ring = QColor::fromRgb(colors::blue200);
    painter.setPen(QPen(ring, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset keeps the whole 1.5 wide stroke inside the widget, where it is not clipped; the
    // radius shrinks with it to stay roughly parallel to the entry's outline.
    painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), entryRadius - 1, entryRadius - 1);
    painter.restore();
}

/// A single line of text that fades out at its end where it is too long, drawn at `opacity`.
void drawFadingText(QPainter& painter, const QRect& box, const QString& text, const QFont& font,
                    const QColor& color, qreal opacity)
{
    // The box really does get a negative width: a collapsed entry is 54 wide and its label would
    // start at 67, which leaves 54 - 67 - 10 = -23. The layer below could not be created at such a
    // size.
    if (box.width() <= 0 || opacity <= 0.0)
        return;
    const QFontMetrics fm(font);
    const bool tooLong = fm.horizontalAdvance(text) > box.width();
    if (!tooLong) {
        painter.save();
        painter.setOpacity(opacity);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        painter.restore();
        return;
    }
    // Draw into a layer, then let the layer's alpha run out over the last pixels.
    const qreal dpr = painter.device()->devicePixelRatioF();
    // The layer is sized in device pixels and then told its ratio, so text stays sharp on dense
    // screens: a box of 110 x 44 at ratio 2 becomes 220 x 88 pixels, still addressed as 110 x 44.
    QImage layer(box.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn elsewhere; an image should
        // not be read while a painter is still active on it.
        QPainter p(&layer);
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRect(QPoint(0, 0), box.size()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        // DestinationIn keeps the text already drawn and multiplies it by the alpha of what is
        // painted next, so only the gradient's alpha matters, not its black.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // For a box 110 wide the fade runs from 86 to 110, and everything left of 86 stays opaque.
        // In a box narrower than 24 the start is negative, so the text is partly faded from its
        // first pixel.
        QLinearGradient fade(box.width() - fadeWidth, 0, box.width(), 0);
        fade.setColorAt(0.0, Qt::black);
        fade.setColorAt(1.0, Qt::transparent);
        p.fillRect(QRect(QPoint(0, 0), box.size()), fade);
    }
    painter.save();
    // Opacity goes on the finished layer, so the label's own fade multiplies with the fade at its
    // end.
    painter.setOpacity(opacity);
    painter.drawImage(box.topLeft(), layer);
    painter.restore();
}

/// The dark panel; its corners round off as it collapses.
class Panel final : public QWidget
{
public:
    using QWidget::QWidget;
    void setRadius(qreal radius)
    {
        // qFuzzyCompare is relative and does not work against 0, which the radius reaches when
        // extended; adding 1 to both sides makes the comparison usable there.
        if (!qFuzzyCompare(radius + 1.0, m_radius + 1.0)) {
            m_radius = radius;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(colors::sidebarPanel));
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    qreal m_radius = collapsedRadius;
};

/// White box with the logo centred; its size follows the sidebar.
class Header final : public QWidget
{
public:
    explicit Header(QWidget* parent) : QWidget(parent), m_logo(u":/images/logo.png"_s)
    {
        // The rounded corners leave pixels unpainted, so the header must not claim to cover its
        // whole area; the panel shows through there.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    void setProgress(qreal progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), headerRadius, headerRadius);
        if (m_logo.isNull())
            return;
        // Collapsed, the header is 54 x 60 and the logo 54 - 2 * 8 = 38 wide; extended, it is 150
        // x 150 and the logo 150 - 2 * 22 = 106.
        const qreal padding = lerp(8.0, 22.0, m_progress);
        const int side = qMax(1, qRound(qMin(width(), height()) - 2 * padding));
        const QRect target((width() - side) / 2, (height() - side) / 2, side, side);
        painter.drawPixmap(target, scaledLogo(side, painter.device()->devicePixelRatioF()));
    }

private:
    // Scaled down with a proper filter once per size, not sampled at paint time, so the mark
    // stays clean at every step of the animation and on any screen.
    QPixmap scaledLogo(int side, qreal dpr)
    {
        const int pixels = qRound(side * dpr);
        if (m_scaled.width() != pixels) {
            m_scaled = m_logo.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            m_scaled.setDevicePixelRatio(dpr);
        }
        return m_scaled;
    }

    QPixmap m_logo;
    // Cached copy of the logo, measured in device pixels; null, and so 0 wide, until the first
    // paint.
    QPixmap m_scaled;
    qreal m_progress = 0.0;
};

/// What the entries and the toggle share: Tab reaches them (a click does not take focus
/// from the page), Space and Enter press them, and a focus mark shows where the keyboard is.
class SidebarButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    bool showsFocusMark() const { return hasFocus() && m_keyboardFocus; }

    void focusInEvent(QFocusEvent* event) override
    {
        // Remembers why focus came, because hasFocus() alone cannot tell Tab from other causes
        // when paintEvent() runs later.
        m_keyboardFocus = isKeyboardFocus(event->reason());
        QAbstractButton::focusInEvent(event);
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        m_keyboardFocus = false;
        QAbstractButton::focusOutEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Space is left to the base class. Auto-repeat is excluded so that holding Enter does not
        // click again and again, and the return keeps the base class from handling the same press
        // twice.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->isAutoRepeat()) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    bool m_keyboardFocus = false;
};

/// One sidebar entry: icon, and when extended a label 30 after it. Primary click only; a
/// long press or another button does nothing. Reachable with Tab, operated with Space or Enter.
class EntryButton final : public SidebarButton
{
public:
    EntryButton(const Sidebar::Entry& entry, QWidget* parent)
        : SidebarButton(parent), m_icon(entry.icon)
    {
        setText(entry.label);
        setAccessibleName(entry.label);
        setToolTip(entry.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(entryHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Makes Qt repaint the button when the pointer enters or leaves; paintEvent() reads
        // underMouse() and would otherwise show a stale hover state.
        setAttribute(Qt::WA_Hover);
    }

    void setSelected(bool selected)
    {
        // render() calls this for every entry on each change, so an unchanged entry must not get a
        // new shadow each time.
        if (selected == m_selected)
            return;
        m_selected = selected;
        if (selected) {
            auto* shadow = new QGraphicsDropShadowEffect(this);
            shadow->setBlurRadius(30);
            shadow->setOffset(0, 0);
            shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.28f));
            // The widget owns its effect and deletes the previous one when another, or null, is
            // set, so nothing is deleted by hand here.
            setGraphicsEffect(shadow);
        } else {
            setGraphicsEffect(nullptr);
        }
        update();
    }
    bool isSelected() const { return m_selected; }

    // Takes two separately eased values: `geometry` moves the icon, `fade` is the label's opacity
    // and also decides when the tool tip takes over from the label.
    void setProgress(qreal geometry, qreal fade)
    {
        m_geometry = geometry;
        m_fade = fade;
        // Collapsed, the label is hidden and the name comes as a tool tip instead.
        setToolTip(fade < 0.5 ? text() : QString());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel of inset centres the 1 wide border on whole pixels, so it is neither
        // blurred nor cut off at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A selected entry does not react to hovering, since it already has its own fill.
        const bool hovered = underMouse() && !m_selected;

        if (m_selected) {
            QLinearGradient fill(box.topLeft(), box.topRight());
            fill.setColorAt(0.0, QColor::fromRgb(colors::sidebarSelected));
            fill.setColorAt(1.0, QColor::fromRgb(colors::sidebarPanel));
            QColor border = QColor::fromRgb(colors::sidebarAction);
            border.setAlphaF(0.37f);
            painter.setPen(QPen(border, 1.0));
            painter.setBrush(fill);
        } else {
            // The border has the panel's own colour, so an unselected entry shows no outline
            // against it.
            painter.setPen(QPen(QColor::fromRgb(colors::sidebarPanel), 1.0));
            painter.setBrush(hovered ? QBrush(hoverColor()) : QBrush(Qt::NoBrush));
        }
        painter.drawRoundedRect(box, entryRadius, entryRadius);
        if (showsFocusMark())
            drawFocusRing(painter, rect());

        // Icon: centred while collapsed, at the left while extended.
        const qreal centredX = (width() - entryIconSize) / 2.0;
        // Rounded to whole pixels so that the icon is not drawn between two while it moves: from
        // 17 in an entry 54 wide to 14 in one 184 wide.
        const qreal iconX = qRound(lerp(centredX, entryPaddingExtended, m_geometry));
        const QRectF iconBox(iconX, (height() - entryIconSize) / 2.0, entryIconSize, entryIconSize);
        const QColor iconColor = m_selected || hovered ? primary() : QColor(Qt::white);
        painter.setPen(iconColor);
        painter.setFont(iconFont(entryIconSize));
        painter.drawText(iconBox, Qt::AlignCenter, QString(QChar(m_icon)));

        // Extended, the icon ends at 14 + 20 = 34, so the label starts at 64 and has 184 - 64 - 10
        // = 110 left. It starts further right than a collapsed entry is wide.
        const int labelX = qRound(iconBox.right()) + labelIndent;
        const QRect labelBox(labelX, 0, width() - labelX - 10, height());
        // `this->` is required: the plain name would mean the local variable being initialised
        // here.
        const QFont font =
            pixelFont(this->font(), labelPixelSize, m_selected ? QFont::DemiBold : QFont::Normal);
        // Only hovering colours the label; a selected entry keeps a white, heavier label beside
        // its coloured icon.
        drawFadingText(painter, labelBox, text(), font, hovered ? primary() : QColor(Qt::white),
                       m_fade);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressed.start();
        QAbstractButton::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A long press is not a tap: it lets go without selecting.
        const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval();
        // A hold of exactly the interval already counts as long. The base handler, which would
        // emit clicked(), is not reached, so the pressed state has to be cleared with setDown().
        if (event->button() == Qt::LeftButton && m_pressed.isValid() &&
            m_pressed.elapsed() >= hold) {
            m_pressed.invalidate();
            setDown(false);
            event->accept();
            return;
        }
        QAbstractButton::mouseReleaseEvent(event);
    }

private:
    char16_t m_icon;
    bool m_selected = false;
    qreal m_geometry = 0.0;
    qreal m_fade = 0.0;
    // Runs from the last left press, or is invalid when no such press has been timed.
    QElapsedTimer m_pressed;
};

/// The chevron at the bottom: right and centred while collapsed, left and at the right edge
/// while extended. No hover or press highlight.
class ToggleButton final : public SidebarButton
{
public:
    explicit ToggleButton(QWidget* parent) : SidebarButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(toggleHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setExtended(false);
    }

    // Turns the chevron and renames the button at once, while setProgress() slides the chevron
    // across during the animation.
    void setExtended(bool extended)
    {
        m_extended = extended;
        const QString name = extended ? u"Collapse sidebar"_s : u"Expand sidebar"_s;
        setAccessibleName(name);
        setToolTip(name);
        update();
    }
    void setProgress(qreal geometry)
    {
        m_geometry = geometry;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (showsFocusMark())
            drawFocusRing(painter, rect());
        const qreal centredX = (width() - entryIconSize) / 2.0;
        // Mirrors the entries' left padding: in a button 184 wide the chevron ends its move at 184
        // - 20 - 14 = 150.
        const qreal rightX = width() - entryIconSize - entryPaddingExtended;
        const qreal x = qRound(lerp(centredX, rightX, m_geometry));
        painter.setPen(Qt::white);
        painter.setFont(iconFont(entryIconSize));
        painter.drawText(QRectF(x, (height() - entryIconSize) / 2.0, entryIconSize, entryIconSize),
                         Qt::AlignCenter,
                         QString(QChar(m_extended ? icons::chevronLeft : icons::chevronRight)));
    }

private:
    bool m_extended = false;
    qreal m_geometry = 0.0;
};

/// `divider`: a rule 1 high, white at opacity 0.3.
class Divider final : public QWidget
{
public:
    explicit Divider(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.3f));
    }
};

} // namespace

// Keeps a reference to `state`, which must outlive the sidebar. The entries' order fixes their
// indices: the position in the list is what a click passes to selectIndex().
Sidebar::Sidebar(SidebarState& state, const QList<Entry>& entries, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(u"sidebar"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    // The panel is in no layout; placePanel() positions it, so that its margins can change during
    // the animation.
    m_panel = new Panel(this);
    m_panel->setObjectName(u"sidebarPanel"_s);

    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
    column->setSpacing(0);

    m_header = new Header(m_panel);
    m_header->setObjectName(u"sidebarHeader"_s);
    // Centred because the header has a fixed size and is narrower than the column when extended:
    // 150 in 184.
    column->addWidget(m_header, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    for (int i = 0; i < entries.size(); ++i) {
        auto* button = new EntryButton(entries.at(i), m_panel);
        button->setObjectName(u"sidebarEntry%1"_s.arg(i));
        connect(button, &QAbstractButton::clicked, this, [this, i] { m_state.selectIndex(i); });
        if (i > 0)
            column->addSpacing(6);
        column->addWidget(button);
        m_entries.append(button);
    }
    // Takes up the spare height, which pushes the settings button, divider and toggle to the
    // bottom.
    column->addStretch(1);

    // Not an entry: it opens the settings window and leaves the selection and page alone.
    auto* settings = new EntryButton({u"Settings"_s, settingsIcon}, m_panel);
    settings->setObjectName(u"sidebarSettings"_s);
    connect(settings, &QAbstractButton::clicked, this, &Sidebar::settingsRequested);
    column->addWidget(settings);
    // Kept out of m_entries, so render() never marks it as selected and entryButton() does not
    // count it.
    m_settings = settings;

    auto* divider = new Divider(m_panel);
    divider->setObjectName(u"sidebarDivider"_s);
    column->addSpacing(8);
    column->addWidget(divider);
    column->addSpacing(4);

    auto* toggle = new ToggleButton(m_panel);
    toggle->setObjectName(u"sidebarToggle"_s);
    connect(toggle, &QAbstractButton::clicked, this, &Sidebar::onTogglePressed);
    column->addWidget(toggle);
    m_toggle = toggle;

    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(QEasingCurve::Linear); // each part applies its own curve
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { apply(value.toReal()); });

    // Progress and target start equal to the state, so a first render() with the same state does
    // not animate.
    m_progress = m_target = state.extended() ? 1.0 : 0.0;
    // Has to come after all the children exist, since apply() uses the header, settings button and
    // toggle without checking them.
    apply(m_progress);
}

QAbstractButton* Sidebar::entryButton(int index) const
{
    // An index outside the list gives null, so callers have to check the result.
    return index >= 0 && index < m_entries.size()
               ? static_cast<QAbstractButton*>(m_entries.at(index))
               : nullptr;
}

QAbstractButton* Sidebar::settingsButton() const
{
    return static_cast<QAbstractButton*>(m_settings);
}

QAbstractButton* Sidebar::toggleButton() const
{
    return static_cast<QAbstractButton*>(m_toggle);
}

// Safe to repeat for any change: marks and chevron are set each time, but the animation starts
// only when the extended flag differs from the last target.
void Sidebar::render()
{
    for (int i = 0; i < m_entries.size(); ++i)
        static_cast<EntryButton*>(m_entries.at(i))->setSelected(i == m_state.selectedIndex());
    static_cast<ToggleButton*>(m_toggle)->setExtended(m_state.extended());

    const qreal target = m_state.extended() ? 1.0 : 0.0;
    // Compares with the target, not the current progress, so selecting an entry during a move does
    // not restart it.
    if (qFuzzyCompare(target, m_target))
        return;
    m_target = target;
    m_animation.stop();
    // Starts from where the sidebar is now, so if the flag is reversed halfway the width does not
    // jump; the new move still lasts the full duration.
    m_animation.setStartValue(m_progress);
    m_animation.setEndValue(target);
    m_animation.start();
}

void Sidebar::onTogglePressed()
{
    // One move at a time: a press while the sidebar is still moving is ignored.
    if (isAnimating())
        return;
    // Changes only the state; the movement begins when render() is next called.
    m_state.toggleExtended();
}

// At progress 0.25 the cubic curve gives g = 4 * 0.25^3 = 0.0625: the outer margin is 9.375,
// rounded to 9, the panel 70 + 130 * 0.0625 = 78.125, rounded to 78, and the whole widget 78 + 9 +
// 10 = 97 wide.
void Sidebar::apply(qreal progress)
{
    m_progress = progress;
    static const QEasingCurve geometryCurve(QEasingCurve::InOutCubic);
    static const QEasingCurve fadeCurve = easeIn();
    const qreal g = geometryCurve.valueForProgress(progress);
    // Ease-in lags behind the progress, so labels appear late while the sidebar widens and vanish
    // early while it narrows.
    const qreal fade = fadeCurve.valueForProgress(progress);

    const int outer = qRound(lerp(margin, 0, g));
    m_margins = QMargins(outer, outer, margin, outer);
    m_panelWidth = qRound(lerp(collapsedWidth, extendedWidth, g));
    static_cast<Panel*>(m_panel)->setRadius(lerp(collapsedRadius, 0.0, g));

    // Gives 70 - 16 = 54 when collapsed and stops growing at 150, once the panel is 166 wide.
    const int headerWidth = qMin(headerMaxWidth, m_panelWidth - 2 * contentPadding);
    const int headerHeight = qRound(lerp(headerCollapsedHeight, headerExtendedHeight, g));
    m_header->setFixedSize(headerWidth, headerHeight);
    static_cast<Header*>(m_header)->setProgress(g);

    for (QWidget* entry : std::as_const(m_entries))
        static_cast<EntryButton*>(entry)->setProgress(g, fade);
    static_cast<EntryButton*>(m_settings)->setProgress(g, fade);
    static_cast<ToggleButton*>(m_toggle)->setProgress(g);

    // Ranges from 70 + 10 + 10 = 90 collapsed to 200 + 0 + 10 = 210 extended; a surrounding layout
    // follows this fixed width at every step.
    setFixedWidth(m_panelWidth + m_margins.left() + m_margins.right());
    // Called directly as well as from resizeEvent(), because the margins can change in a step that
    // leaves the widget's own size as it was.
    placePanel();
}

void Sidebar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panel's height depends on the widget's, which changes with the window and not only
    // through apply().
    placePanel();
}

void Sidebar::placePanel()
{
    // At a height of 600 the collapsed panel sits at (10, 10) and is 580 high; extended it starts
    // at (0, 0) and fills all 600.
    m_panel->setGeometry(m_margins.left(), m_margins.top(), m_panelWidth,
                         height() - m_margins.top() - m_margins.bottom());
}

} // namespace tessarly
