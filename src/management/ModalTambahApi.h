#pragma once

#include "checks/ChecksAccess.h"
#include "checks/LinkChecks.h"
#include "storage/ApiData.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tessarly {

class Clock;
class DbHelper;
class InputTextWidget;
class MoreChecksSection;
class ScheduledCall;
class SpinnerButton;

/// The link form shown in a bottom sheet: adds a link (no record) or edits and deletes one.
/// After a successful write it waits 500 ms and closes its sheet with "reload"; its close
/// button closes the sheet with no result at any moment. A failed write is not shown: the
/// form stays busy and the user leaves it through the close button. The close delay runs on
/// the clock it is given (the system clock unless a test hands in its own).
class ModalTambahApi final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModalTambahApi)

public:
    static constexpr int formWidth = 420;
    static constexpr int buttonHeight = 52;
    static constexpr int closeDelayMs = 500;

    /// The form writes through `storage`, which it borrows and which must outlive it.
    explicit ModalTambahApi(DbHelper& storage, const std::optional<ApiData>& data = std::nullopt,
                            QWidget* parent = nullptr);
    ModalTambahApi(DbHelper& storage, Clock& clock, const std::optional<ApiData>& data,
                   QWidget* parent = nullptr);
    ~ModalTambahApi() override;

    bool isEditMode() const { return m_data.has_value(); }
    bool isBusy() const { return m_busy; }
    /// Whether any field differs from what the form opened with.
    bool isChanged() const;

    /// Checks all five fields at once, showing "Input required" under each empty one.
    bool validateAndSave();

    /// Offers the link's extra checks through `access` (kept with the link's id): a "More
    /// checks" button beside the close button opens them under the fields. Without it the
    /// form has no such button. Call once, before the form is shown.
    void setChecks(const checks::ChecksAccess& access);
    /// Opens or closes "More checks" (nothing without setChecks()).
    void showChecks(bool shown);
    MoreChecksSection* checksSection() const { return m_checksSection; }

private:
    void _simpan();
    void _update(qint64 id);
    void _delete(qint64 id);
    void _tutupForm();
    void _clearForm();

    void submit();
    QStringList fieldTexts() const;
    void setBusy(bool busy);
    ApiData recordFromFields() const;
    bool sheetOpen() const;
    // The checks' part of a save: refuse what cannot be kept, put typed secrets into the
    // keyring, then `write` the link; afterwards keep the checks under the link's id.
    void prepareChecks(const std::function<void()>& write);
    bool keepChecks(qint64 id);
    void applyTabOrder();

    std::optional<ApiData> m_data;
    DbHelper& m_dbHelper;
    Clock& m_clock;
    std::unique_ptr<ScheduledCall> m_closeCall;
    bool m_busy = false;
    QStringList m_openedWith;

    InputTextWidget* m_link = nullptr;
    InputTextWidget* m_label = nullptr;
    InputTextWidget* m_time = nullptr;
    InputTextWidget* m_errorDuration = nullptr;
    InputTextWidget* m_executionTime = nullptr;
    QLineEdit* m_urlController = nullptr;
    QLineEdit* m_namaController = nullptr;
    QLineEdit* m_timeController = nullptr;
    QLineEdit* m_errorDurationController = nullptr;
    QLineEdit* m_executionTimeController = nullptr;

    QHBoxLayout* m_titleRow = nullptr;
    QVBoxLayout* m_fieldsLayout = nullptr;
    checks::ChecksAccess m_checks;
    checks::LinkChecks m_openedChecks;
    checks::LinkChecks m_pendingChecks;
    MoreChecksSection* m_checksSection = nullptr;
    QToolButton* m_checksButton = nullptr;

    QToolButton* m_closeButton = nullptr;
    SpinnerButton* m_simpanButton = nullptr;
    SpinnerButton* m_updateButton = nullptr;
    SpinnerButton* m_hapusButton = nullptr;
};

} // namespace tessarly
