#pragma once

#include "checks/LinkChecks.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tessarly {

/// The link form's "More checks": request headers (a value may be secret, kept in the
/// keyring), the statuses the link expects, body and JSON-field checks, a slow limit, the
/// certificate warning and the link's own alerting. It edits a LinkChecks value; the form
/// keeps it. Shown only when the form's "More checks" button opens it.
class MoreChecksSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MoreChecksSection)

public:
    explicit MoreChecksSection(QWidget* parent = nullptr);
    ~MoreChecksSection() override;

    /// Fills the fields from `checks` (a secret header's value stays empty: it is in the
    /// keyring, and typing a new one replaces it).
    void setChecks(const checks::LinkChecks& checks);
    /// What the fields say now. A secret header typed anew carries its value (for the
    /// keyring); one left empty keeps its reference. Numbers that are not numbers come back
    /// as the largest value, which problems() refuses with its reason.
    checks::LinkChecks checks() const;
    /// Why checks() cannot be kept, in plain words (empty when it can).
    QString problem() const;

    /// Shows `text` under the section in red (empty: hides it).
    void showProblem(const QString& text);
    QLabel* problemLabel() const { return m_problem; }
    /// The fields in reading order, for the form's Tab order.
    QList<QWidget*> focusOrder() const;

    void addHeaderRow(const checks::HeaderSetting& header = {});

Q_SIGNALS:
    void edited();

private:
    struct HeaderRow
    {
        QWidget* row = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* value = nullptr;
        QCheckBox* secret = nullptr;
        QString secretRef;
        bool hadSecret = false;
    };
    QLineEdit* addLine(QVBoxLayout* into, const QString& label, const QString& placeholder,
                       const QString& objectName, int maxLength);
    void removeHeaderRow(QWidget* row);

    QVBoxLayout* m_headersLayout = nullptr;
    QList<HeaderRow> m_headers;
    QToolButton* m_addHeader = nullptr;
    QLineEdit* m_expectStatus = nullptr;
    QLineEdit* m_bodyContains = nullptr;
    QLineEdit* m_bodyNotContains = nullptr;
    QLineEdit* m_jsonPointer = nullptr;
    QLineEdit* m_jsonEquals = nullptr;
    QLineEdit* m_slowAboveMs = nullptr;
    QLineEdit* m_certWarnDays = nullptr;
    QCheckBox* m_muted = nullptr;
    QLineEdit* m_failuresToDown = nullptr;
    QLineEdit* m_successesToUp = nullptr;
    QLabel* m_problem = nullptr;
};

} // namespace tessarly
