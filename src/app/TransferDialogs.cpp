/*
 * Drives the import and export dialogs and connects them to the storage through chains of futures.
 * An import runs from startImport() through previewImport() and showPlan() to commit(), with
 * m_plan carrying what was previewed to what is stored; an export runs from startExport() to
 * writeExport(). The user can close a dialog while a chain is still running, so callbacks hold it
 * in a QPointer and test that before touching its widgets. Later steps find those widgets by
 * object name, so a name set while building a dialog must match the findChild() calls.
 */
#include "app/TransferDialogs.h"

#include "app/ImportedChecks.h"
#include "checks/ChecksStore.h"

#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "transfer/LinkTransfer.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtConcurrentRun>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// Closing the dialog also deletes it, which resets the QPointers to it. The deletion happens a
// little after the close, so for a moment a closed dialog can still be reached through them.
QDialog* makeDialog(QWidget* parent, const QString& title, const QString& name)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(640, 420);
    return dialog;
}

QPlainTextEdit* makeReport(QWidget* parent, const QString& name)
{
    auto* report = new QPlainTextEdit(parent);
    report->setObjectName(name);
    report->setReadOnly(true);
    report->setLineWrapMode(QPlainTextEdit::NoWrap);
    return report;
}

} // namespace

// The window is also the QObject parent, so this object is deleted with it at the latest, and
// continuations bound to `this` no longer run after that.
TransferDialogs::TransferDialogs(DbHelper& storage, QWidget* window)
    : QObject(window), m_storage(storage), m_window(window)
{}

TransferDialogs::~TransferDialogs() = default;

void TransferDialogs::startImport()
{
    auto* chooser = new QFileDialog(m_window, u"Impor"_s, QDir::homePath());
    chooser->setObjectName(u"imporFileDialog"_s);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setNameFilters({u"Links (*.txt *.csv *.json *.yml *.yaml)"_s, u"All files (*)"_s});
    // Emitted when a file is accepted; cancelling the chooser leads nowhere and leaves an open
    // preview as it is.
    connect(chooser, &QFileDialog::fileSelected, this, &TransferDialogs::previewImport);
    chooser->open();
}

void TransferDialogs::previewImport(const QString& path)
{
    // A new preview replaces the old one. Results still on their way to the old dialog are dropped
    // by the comparison with m_import further down.
    if (m_import)
        m_import->close();
    QDialog* dialog = makeDialog(m_window, u"Impor"_s, u"imporDialog"_s);
    m_import = dialog;
    // Emptied so that commit() has nothing to store until showPlan() delivers the new plan.
    m_plan = {};

    auto* file = new QLabel(QDir::toNativeSeparators(path), dialog);
    file->setObjectName(u"imporFile"_s);
    auto* summary = new QLabel(u"Membaca…"_s, dialog);
    summary->setObjectName(u"imporSummary"_s);
    summary->setWordWrap(true);
    auto* progress = new QProgressBar(dialog);
    progress->setObjectName(u"imporProgress"_s);
    progress->setRange(0, 0); // busy: neither reading nor storing can say how far it is
    progress->setTextVisible(false);
    auto* report = makeReport(dialog, u"imporReport"_s);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* importButton = buttons->addButton(u"Impor"_s, QDialogButtonBox::AcceptRole);
    importButton->setObjectName(u"imporConfirm"_s);
    importButton->setEnabled(false);
    QPushButton* cancel = buttons->addButton(u"Batal"_s, QDialogButtonBox::RejectRole);
    cancel->setObjectName(u"imporCancel"_s);
    // Goes to commit() and not to accept(), so the dialog stays open while the import runs and can
    // show a failure.
    connect(importButton, &QPushButton::clicked, this, &TransferDialogs::commit);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(file);
    layout->addWidget(summary);
    layout->addWidget(progress);
    layout->addWidget(report, 1);
    layout->addWidget(buttons);
    dialog->open();

    // Reading and checking a large file takes a moment: off the user-interface thread, against
    // the links stored now.
    QPointer<QDialog> alive(dialog);
    // Three steps: fetch the stored links, read and plan on another thread, then show the plan
    // back on this object's thread. The middle step captures a copy of the path and touches
    // neither widgets nor members, which it must not do from there.
    transfer::storedLinks(m_storage)
        .then(QtFuture::Launch::Async,
              [path](const QList<ApiData>& stored) {
                  const transfer::FileRead read = transfer::readImportFile(path);
                  transfer::ImportPlan plan;
                  // An unreadable file travels as a value inside the plan, so it reaches
                  // showPlan() the normal way; exceptions go to onFailed() instead.
                  if (!read.error.isEmpty())
                      plan.fileError = read.error;
                  else
                      plan = transfer::planImport(read.content, transfer::urlsOf(stored));
                  return plan;
              })
        .then(this,
              [this, alive](const transfer::ImportPlan& plan) {
                  // Both tests are needed. If file B is chosen while file A is still being read,
                  // A's dialog may be closed but not yet deleted: `alive` is still set, but
                  // m_import is already B's dialog, so A's plan is dropped.
                  if (alive && alive == m_import)
                      showPlan(plan);
              })
        .onFailed(this, [this, alive] {
            if (!alive || alive != m_import)
                return;
            // A plan holding just the error reuses showPlan(). Its list of added links is empty,
            // so the import button stays disabled and commit() would refuse it too.
            transfer::ImportPlan failed;
            failed.fileError = exceptionText(std::current_exception());
            showPlan(failed);
        });
}

// Needs a live m_import; both callers check that first.
void TransferDialogs::showPlan(const transfer::ImportPlan& plan)
{
    // commit() stores this copy, so what is written is what the user saw, not a second reading of
    // the file.
    m_plan = plan;
    auto* summary = m_import->findChild<QLabel*>(u"imporSummary"_s);
    auto* report = m_import->findChild<QPlainTextEdit*>(u"imporReport"_s);
    m_import->findChild<QProgressBar*>(u"imporProgress"_s)->hide();
    if (!plan.fileError.isEmpty()) {
        summary->setText(u"Cannot import: "_s + plan.fileError);
    } else {
        summary->setText(
            u"%1: %2"_s.arg(transfer::formatName(plan.format), transfer::planTotals(plan)));
        report->setPlainText(transfer::describePlan(plan).mid(1).join(u'\n'));
        // A file whose links are all skipped or refused can be looked at but not imported.
        m_import->findChild<QPushButton*>(u"imporConfirm"_s)->setEnabled(!plan.added.isEmpty());
    }
    Q_EMIT importPreviewed();
}

void TransferDialogs::commit()
{
    if (!m_import || m_plan.added.isEmpty())
        return;
    QPointer<QDialog> dialog(m_import);
    // Disabled before the storing starts, so a second click cannot store the same plan twice.
    dialog->findChild<QPushButton*>(u"imporConfirm"_s)->setEnabled(false);
    dialog->findChild<QProgressBar*>(u"imporProgress"_s)->show();
    // Closing the dialog does not stop the transaction; importFinished() is emitted without it as
    // well.
    transfer::commitImport(m_storage, m_plan)
        .then(this,
              [this, dialog](const QList<ApiData>& stored) {
                  // Without access to the checks, the links alone are imported and the dialog
                  // closes.
                  if (!m_checks.isValid()) {
                      if (dialog)
                          dialog->accept();
                      Q_EMIT importFinished(true);
                      return;
                  }
                  storeImportedChecks(*m_checks.store, *m_checks.secrets, this, m_plan, stored)
                      .then(this, [this, dialog](const QString& problems) {
                          // With no problems the dialog closes by itself. Otherwise it stays open
                          // and the report changes from the preview to the list of problems.
                          if (dialog && problems.isEmpty()) {
                              dialog->accept();
                          } else if (dialog) {
                              // The links are in; say what of their checks is not.
                              dialog->findChild<QProgressBar*>(u"imporProgress"_s)->hide();
                              dialog->findChild<QLabel*>(u"imporSummary"_s)
                                  ->setText(u"Imported, but not all checks were kept:"_s);
                              dialog->findChild<QPlainTextEdit*>(u"imporReport"_s)
                                  ->setPlainText(problems);
                          }
                          // True even when some checks were not kept: the signal speaks of the
                          // links, and those are stored.
                          Q_EMIT importFinished(true);
                      });
              })
        .onFailed(this, [this, dialog] {
            const QString text = exceptionText(std::current_exception());
            if (dialog) {
                dialog->findChild<QProgressBar*>(u"imporProgress"_s)->hide();
                dialog->findChild<QLabel*>(u"imporSummary"_s)
                    ->setText(u"Nothing was imported: "_s + text);
            }
            Q_EMIT importFinished(false);
        });
}

void TransferDialogs::startExport()
{
    // A second request brings the open dialog forward, keeping the format and path already entered
    // in it.
    if (m_export) {
        m_export->raise();
        return;
    }
    QDialog* dialog = makeDialog(m_window, u"Ekspor"_s, u"eksporDialog"_s);
    m_export = dialog;

    auto* format = new QComboBox(dialog);
    format->setObjectName(u"eksporFormat"_s);
    // The enum value is kept as item data and read back from there, so the order and the wording
    // of the entries can change freely.
    for (const auto f : {transfer::ExportFormat::Json, transfer::ExportFormat::Csv,
                         transfer::ExportFormat::Prometheus, transfer::ExportFormat::Gatus})
        format->addItem(transfer::exportFormatName(f), int(f));
    auto* path = new QLineEdit(dialog);
    path->setObjectName(u"eksporPath"_s);
    auto* browse = new QPushButton(u"…"_s, dialog);
    browse->setObjectName(u"eksporBrowse"_s);
    // For a format named N this proposes tessarly-N in the home folder when the export is a
    // folder, and tessarly-links.N when it is a single file. Choosing another format replaces a
    // path typed by hand.
    const auto proposal = [format, path] {
        const auto f = transfer::ExportFormat(format->currentData().toInt());
        const QString name = transfer::exportsFolder(f)
                                 ? u"tessarly-"_s + transfer::exportFormatName(f)
                                 : u"tessarly-links."_s + transfer::exportFormatName(f);
        path->setText(QDir::toNativeSeparators(QDir::home().filePath(name)));
    };
    // Called once by hand, because the first entry was selected before the signal below was
    // connected.
    proposal();
    connect(format, &QComboBox::currentIndexChanged, dialog, proposal);
    connect(browse, &QPushButton::clicked, dialog, [dialog, format, path] {
        const auto f = transfer::ExportFormat(format->currentData().toInt());
        auto* chooser = new QFileDialog(dialog, u"Ekspor"_s, path->text());
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        // A folder is picked as a directory; a single file needs save mode, which accepts a name
        // that does not exist yet.
        if (transfer::exportsFolder(f)) {
            chooser->setFileMode(QFileDialog::Directory);
            chooser->setOption(QFileDialog::ShowDirsOnly);
        } else {
            chooser->setAcceptMode(QFileDialog::AcceptSave);
        }
        connect(chooser, &QFileDialog::fileSelected, path,
                [path](const QString& chosen) { path->setText(QDir::toNativeSeparators(chosen)); });
        chooser->open();
    });

    // Created without a parent: the form takes over this row, and the dialog's layout takes over
    // the form.
    auto* where = new QHBoxLayout;
    where->addWidget(path, 1);
    where->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(u"Format"_s, format);
    form->addRow(u"Path"_s, where);
    auto* summary = new QLabel(dialog);
    summary->setObjectName(u"eksporSummary"_s);
    summary->setWordWrap(true);
    auto* report = makeReport(dialog, u"eksporReport"_s);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* write = buttons->addButton(u"Ekspor"_s, QDialogButtonBox::AcceptRole);
    write->setObjectName(u"eksporConfirm"_s);
    QPushButton* close = buttons->addButton(u"Tutup"_s, QDialogButtonBox::RejectRole);
    // The dialog stays open after an export, so the report can be read and another format written.
    connect(write, &QPushButton::clicked, this, &TransferDialogs::writeExport);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(summary);
    layout->addWidget(report, 1);
    layout->addWidget(buttons);
    dialog->open();
}

void TransferDialogs::writeExport()
{
    if (!m_export)
        return;
    QPointer<QDialog> dialog(m_export);
    const auto format = transfer::ExportFormat(
        dialog->findChild<QComboBox*>(u"eksporFormat"_s)->currentData().toInt());
    const QString path = QDir::fromNativeSeparators(
        dialog->findChild<QLineEdit*>(u"eksporPath"_s)->text().trimmed());
    auto* summary = dialog->findChild<QLabel*>(u"eksporSummary"_s);
    // Tested before the button is disabled, so the user can correct the path and press it again.
    if (path.isEmpty()) {
        summary->setText(u"Choose where to write the export."_s);
        return;
    }
    dialog->findChild<QPushButton*>(u"eksporConfirm"_s)->setEnabled(false);
    transfer::storedLinks(m_storage)
        .then(this,
              [this, dialog, format, path](const QList<ApiData>& links) {
                  transfer::ChecksById checks;
                  // The store is enough here, whereas commit() asks for valid access because it
                  // also hands over the secrets.
                  if (m_checks.store) {
                      for (const qint64 id : m_checks.store->linkIds())
                          checks.insert(id, m_checks.store->checksFor(id));
                  }
                  const transfer::ExportResult result =
                      transfer::exportLinks(links, format, checks);
                  // Written before the dialog is tested: closing it does not cancel an export
                  // under way, it just leaves nowhere to show the result.
                  const QString error = transfer::writeExport(result, format, path);
                  if (!dialog)
                      return;
                  dialog->findChild<QPushButton*>(u"eksporConfirm"_s)->setEnabled(true);
                  auto* summary = dialog->findChild<QLabel*>(u"eksporSummary"_s);
                  auto* report = dialog->findChild<QPlainTextEdit*>(u"eksporReport"_s);
                  if (!error.isEmpty()) {
                      summary->setText(u"Cannot export: "_s + error);
                      Q_EMIT exportFinished(false);
                      return;
                  }
                  QStringList lines;
                  for (const transfer::ExportFile& f : result.files)
                      if (transfer::exportsFolder(format))
                          lines << f.name;
                  if (!result.notes.isEmpty()) {
                      // The empty string puts a blank line between the file names and the notes.
                      lines << QString()
                            << u"Not expressible in the other engine (also "
                               u"written as comments):"_s;
                      for (const QString& note : result.notes)
                          lines << u"- "_s + note;
                  }
                  // The path is filled in last, so a percent sign in it is not taken for a
                  // placeholder.
                  summary->setText(u"Exported %1 links to %2"_s.arg(links.size())
                                       .arg(QDir::toNativeSeparators(path)));
                  report->setPlainText(lines.join(u'\n'));
                  Q_EMIT exportFinished(true);
              })
        .onFailed(this, [this, dialog] {
            // Reached when loading the links fails or the step above throws. The handler runs
            // while the exception is being handled, which is what lets current_exception() find
            // it.
            const QString text = exceptionText(std::current_exception());
            if (dialog) {
                dialog->findChild<QPushButton*>(u"eksporConfirm"_s)->setEnabled(true);
                dialog->findChild<QLabel*>(u"eksporSummary"_s)
                    ->setText(u"Cannot export: "_s + text);
            }
            Q_EMIT exportFinished(false);
        });
}

} // namespace tessarly
