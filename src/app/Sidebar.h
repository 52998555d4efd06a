#pragma once

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

class QAbstractButton;

namespace tessarly {

class SidebarState;

/// The collapsible sidebar: a white header with the logo, the entries, the settings button,
/// the `divider` and the toggle button, on a dark panel. The settings button looks like an
/// entry but is not one: it selects nothing and only asks for the settings window. Collapsed it is
/// 70 wide with a margin of 10 all round and rounded corners; extended 200 wide with a margin on
/// the right only. It draws the shared SidebarState and writes taps and toggles back into it; the
/// width change animates over 300 ms.
class Sidebar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Sidebar)

public:
    struct Entry
    {
        QString label;
        char16_t icon;
    };

    Sidebar(SidebarState& state, const QList<Entry>& entries, QWidget* parent = nullptr);

    /// Draws the state: marks the selected entry and animates towards the extended flag.
    void render();

    static constexpr int collapsedWidth = 70;
    static constexpr int extendedWidth = 200;
    static constexpr int animationMs = 300;

    QWidget* panel() const { return m_panel; }
    QWidget* header() const { return m_header; }
    QAbstractButton* entryButton(int index) const;
    QAbstractButton* toggleButton() const;
    QAbstractButton* settingsButton() const;
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

Q_SIGNALS:
    /// The settings button was pressed.
    void settingsRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTogglePressed();
    /// Lays everything out for an animation progress from 0 (collapsed) to 1 (extended).
    void apply(qreal progress);
    void placePanel();

    SidebarState& m_state;
    QWidget* m_panel = nullptr;
    QWidget* m_header = nullptr;
    QList<QWidget*> m_entries;
    QWidget* m_settings = nullptr;
    QWidget* m_toggle = nullptr;
    QVariantAnimation m_animation;
    qreal m_progress = 0.0;
    qreal m_target = 0.0;
    QMargins m_margins;
    int m_panelWidth = collapsedWidth;
};

} // namespace tessarly
