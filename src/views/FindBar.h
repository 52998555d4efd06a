#pragma once

#include <QFrame>

class QHBoxLayout;
class QVBoxLayout;
class QLineEdit;
class QToolButton;

namespace tessarly {

/// The row a page shows while the user looks for links: a search field that announces every
/// change of its text, room for the page's own controls after it (state toggles, an order,
/// bulk actions; under the field when the row is narrow), and a close button. Esc anywhere in the
/// row asks to close it, as does the button; the page decides what closing restores. The row is
/// hidden until a page opens it.
class FindBar final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FindBar)

public:
    explicit FindBar(QWidget* parent = nullptr);
    ~FindBar() override;

    QLineEdit* field() const { return m_field; }
    QString text() const;
    /// Puts the page's own controls after the field, in the order added.
    void addControl(QWidget* control);
    /// Shows the row and puts the keyboard in the field with its text selected.
    void open();
    /// Empties the field (announcing it) and hides the row.
    void close();

    /// The small search button pages put beside their header button (the page opens its bar
    /// when it is clicked).
    static QToolButton* openButton(QWidget* parent);

Q_SIGNALS:
    void textChanged(const QString& text);
    /// Esc or the close button: the page should close the row.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The controls go under the field when the row is too narrow for both.
    void placeControls();

    QLineEdit* m_field = nullptr;
    QHBoxLayout* m_firstRow = nullptr;
    QHBoxLayout* m_secondRow = nullptr;
    QWidget* m_controlsBox = nullptr;
    QHBoxLayout* m_controls = nullptr;
    bool m_controlsBelow = false;
    QWidget* m_lastStop = nullptr;
    QToolButton* m_close = nullptr;
};

} // namespace tessarly
