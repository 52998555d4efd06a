#pragma once

#include "checks/ChecksAccess.h"

#include "transfer/LinkExport.h"
#include "transfer/LinkImport.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

class QComboBox;

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tessarly {

class DbHelper;

/// The window's side of moving links in and out (the Data page's "Impor…" and "Ekspor…").
/// Import: a file is chosen, read and checked away from the user-interface thread, and a
/// preview lists what will be added, skipped and refused; nothing is written until "Impor" is
/// pressed, and then everything in one transaction, with a progress bar while it runs. Export:
/// a format and a place, then the files and what the other engine cannot express. Dialogs are
/// opened with open(), never exec(); one of each at a time.
class TransferDialogs final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferDialogs)

public:
    /// Borrows `storage` (which outlives this) and parents its dialogs to `window`.
    TransferDialogs(DbHelper& storage, QWidget* window);
    ~TransferDialogs() override;

    /// Asks for a file, then previews it.
    void startImport();
    /// Shows the preview of importing the file at `path` (the step after the file dialog).
    void previewImport(const QString& path);
    /// Opens the export dialog.
    void startExport();

    /// Imports and exports carry the links' extra checks through `access` from now on.
    void setChecks(const checks::ChecksAccess& access) { m_checks = access; }

    QDialog* importDialog() const { return m_import; }
    QDialog* exportDialog() const { return m_export; }

Q_SIGNALS:
    /// The preview's plan is shown (or the file could not be read).
    void importPreviewed();
    /// An import was stored (true) or failed (false).
    void importFinished(bool stored);
    void exportFinished(bool written);

private:
    void showPlan(const transfer::ImportPlan& plan);
    void commit();
    void writeExport();

    DbHelper& m_storage;
    checks::ChecksAccess m_checks;
    QPointer<QWidget> m_window;
    QPointer<QDialog> m_import;
    QPointer<QDialog> m_export;
    transfer::ImportPlan m_plan;
};

} // namespace tessarly
