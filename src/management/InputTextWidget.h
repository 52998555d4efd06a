#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace tessarly {

/// A labelled, outlined text field of the link form. Its one rule: an empty text fails with
/// "Input required"; anything else passes, spaces included. The keyboard and capitalisation
/// settings are only hints for the platform's input method: no character is ever filtered.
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

    InputTextWidget(const QString& label, const QString& hint, Capitalization capitalization,
                    Keyboard keyboard, QWidget* parent = nullptr);

    /// The text input the field edits.
    QLineEdit* controller() const { return m_edit; }
    QString label() const { return m_label; }
    QString hint() const;
    /// The message under the field ("Input required"), empty when it passes or is unchecked.
    QString errorText() const;

    /// Checks the rule and shows or hides the message; true when the text passes.
    bool validate();

Q_SIGNALS:
    /// Enter was pressed in the field.
    void submitted();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFont();
    QRectF outline() const;

    QString m_label;
    QLineEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    bool m_failed = false;
};

} // namespace tessarly
