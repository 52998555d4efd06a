#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QPlainTextEdit;
class QTimer;

namespace tessarly {

class FailureTextView;

/// The failure text of one probe, over the window: a large red warning icon, the title
/// "Oops..something wrong happened!!!", the text in red inside a thin red box (kept line
/// breaks, selectable and copyable in full) and one action, "Tutup". The text is the one the
/// card held when the dialog opened, so the card can move on underneath.
///
/// A failure text can be megabytes (the body of a 500): the dialog opens at once whatever its
/// size. The text sits in a read-only plain-text view, which lays out only what is on screen;
/// the view is filled a slice at a time on the event loop, and lines of thousands of
/// characters are cut into display lines so that no single line has to be laid out whole.
/// Copying maps the selection back to the failure text itself, so what is copied is always
/// the exact text (select all copies all of it, even while the view is still filling).
class ErrorDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorDialog)

public:
    explicit ErrorDialog(const QString& failureText, QWidget* parent = nullptr);
    /// The same with `detail` under the failure text: what failed, where the text itself says
    /// little ("null" for a TLS failure). An empty detail shows nothing more.
    ErrorDialog(const QString& failureText, const QString& detail, QWidget* parent);
    ~ErrorDialog() override;

    QString failureText() const { return m_failureText; }
    /// The view that shows the text.
    QPlainTextEdit* textView() const;
    /// Whether the view holds the whole text yet.
    bool isTextLoaded() const { return m_loadedLines == m_docStart.size(); }
    /// The part of the failure text between two positions of the view's document.
    QString failureTextBetween(qsizetype docFrom, qsizetype docTo) const;

    /// Display lines longer than this are cut (after a space where there is one near).
    static constexpr qsizetype maxDisplayLine = 8192;

private:
    void splitIntoLines();
    void loadSome(qsizetype chars);
    void loadMoreLater();
    int wantedTextHeight(int width, int cap) const;
    qsizetype lineLength(size_t line) const;
    qsizetype failureTextPos(qsizetype docPos) const;

    // One copy of the text, shared with the card that opened the dialog; the view's document
    // holds the text laid out for display.
    QString m_failureText;
    // Display line i starts at m_textStart[i] in the failure text and at m_docStart[i] in
    // the document; a line ends where the next one starts in the document, less its break.
    std::vector<qsizetype> m_textStart;
    std::vector<qsizetype> m_docStart;
    qsizetype m_docLength = 0;
    size_t m_loadedLines = 0;
    FailureTextView* m_view = nullptr;
    QTimer* m_loader = nullptr;
};

} // namespace tessarly
