#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace tessarly {

/// A labelled, outlined text field of the link form. Its one rule: an empty text fails with
/// "Input required"; anything else passes, spaces included. The keyboard and capitalisation
/// settings are only hints for the platform's input method: no character is ever filtered,
/// and there is no length limit (a stored text of any length comes back unchanged).
///
/// The label sits above the outline and wraps onto further lines where the field is narrow,
/// so it is always read whole; the hint is drawn in the empty field, wrapped over the lines
/// the box holds. Both are the field's tool tip, and the label is its accessible name.
///
/// Enter in the field only reports itself (enterPressed); the key's auto-repeat does nothing.
class InputTextWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InputTextWidget)

public:
    enum class Capitalization
    {
        none,
        words
    };
    enum class Keyboard
    {
        text,
        number
    };

    static constexpr int hintPixelSize = 13;
    static constexpr int textPixelSize = 15;
    static constexpr int labelPixelSize = 11;
    static constexpr int boxHeight = 48;

    InputTextWidget(const QString& label, const QString& hint, Capitalization capitalization,
                    Keyboard keyboard, QWidget* parent = nullptr);

    /// The text input the field edits.
    QLineEdit* controller() const { return m_edit; }
    QString label() const { return m_label; }
    QString hint() const { return m_hint; }
    /// The message under the field ("Input required"), empty when it passes or is unchecked.
    QString errorText() const;

    /// Checks the rule and shows or hides the message; true when the text passes.
    bool validate();

    /// The label's lines and the hint's lines as drawn at the current width.
    QStringList labelLines() const;
    QStringList hintLines() const;
    /// Height the label needs at a given width.
    int labelHeightForWidth(int width) const;
    /// Room above the outline; fields side by side share the tallest so their boxes line up.
    void setLabelHeight(int height);
    int labelHeight() const { return m_labelHeight; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    /// Enter (not its auto-repeat) was pressed in the field.
    void enterPressed();
    /// The width changed, so the label may need another number of lines.
    void widthChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRectF outline() const;
    QRect hintRect() const;
    void placeChildren();
    int totalHeight() const;

    QString m_label;
    QString m_hint;
    QLineEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    bool m_failed = false;
    int m_labelHeight = 0;
};

} // namespace tessarly
