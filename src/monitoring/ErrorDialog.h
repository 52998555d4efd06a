#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tessarly {

/// The failure text of one probe, over the window: a large red warning icon, the title
/// "Oops..something wrong happened!!!", the text in red inside a thin red box (kept line
/// breaks, selectable so it can be copied) and one action, "Tutup". The text is a copy
/// taken when the dialog opens, so the card can move on underneath.
class ErrorDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorDialog)

public:
    explicit ErrorDialog(const QString& failureText, QWidget* parent = nullptr);

    QString failureText() const;

private:
    QLabel* m_text = nullptr;
};

} // namespace tessarly
