#pragma once

#include "storage/ApiData.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;
class QToolButton;

namespace tessarly {

class Clock;
class DbHelper;
class InputTextWidget;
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

    QToolButton* m_closeButton = nullptr;
    SpinnerButton* m_simpanButton = nullptr;
    SpinnerButton* m_updateButton = nullptr;
    SpinnerButton* m_hapusButton = nullptr;
};

} // namespace tessarly
