/*
 * Builds the add/edit form for one link and drives its writes. Whether a record was handed in
 * fixes the mode, and with it which buttons exist. A save validates the fields, lets prepareChecks
 * put typed secrets into the keyring, writes the link through DbHelper, stores the extra checks
 * under the link's id in keepChecks, and after a short delay clears the form and dismisses the
 * sheet with "reload". A delete goes straight from the database call to that delayed close. m_busy
 * spans these asynchronous steps and turns away a second save or delete meanwhile. The snapshots
 * m_openedWith and m_openedChecks are what isChanged compares against.
 */
#include "ModalTambahApi.h"

#include "base/Clock.h"
#include "BottomSheet.h"
#include "checks/ChecksStore.h"
#include "checks/SecretStore.h"
#include "InputTextWidget.h"
#include "MoreChecksSection.h"
#include "SpinnerButton.h"
#include "storage/DbHelper.h"
#include "storage/WhenFinished.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

using Cap = InputTextWidget::Capitalization;
using Kbd = InputTextWidget::Keyboard;

/// The fields' scrolling area asks for all the room its fields want, as they want it now:
/// QScrollArea keeps the first size its widget asked for, and the fields settle their height
/// only once their widths are known.
class FieldsScrollArea final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    // The frame is added on both sides of each dimension, hence twice its width. The hint is
    // computed afresh at each call, so after a label changes height updateGeometry() is enough to
    // make the surrounding layout ask again. With no widget set, the base class answers.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};

/// A failed save, update or delete is not shown: the form stays busy and its close button is
/// the way out.
void ignoreFailure(const std::exception_ptr&) {}

// A stored record can lack some texts; such a field starts empty so the user can fill it in.
QString fieldText(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

} // namespace

ModalTambahApi::ModalTambahApi(DbHelper& storage, const std::optional<ApiData>& data,
                               QWidget* parent)
    : ModalTambahApi(storage, Clock::system(), data, parent)
{}

// m_data is set in the initializer list because the body asks isEditMode() from the title onwards.
// The body's order matters too: widgets come before the layouts and tab order that use them, and
// the snapshot of the texts comes last.
ModalTambahApi::ModalTambahApi(DbHelper& storage, Clock& clock, const std::optional<ApiData>& data,
                               QWidget* parent)
    : QWidget(parent), m_data(data), m_dbHelper(storage), m_clock(clock)
{
    setObjectName(u"modalTambahApi"_s);
    setFixedWidth(formWidth);

    // Title row.
    auto* title = new QLabel(isEditMode() ? u"Edit Api Consume"_s : u"Add Api Consume"_s, this);
    title->setObjectName(u"formTitle"_s);
    setPixelFont(title, 22, QFont::DemiBold);
    title->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey900)));

    m_closeButton = new QToolButton(this);
    m_closeButton->setObjectName(u"closeButton"_s);
    m_closeButton->setIcon(materialIcon(icons::close, QColor::fromRgb(colors::grey), 24));
    m_closeButton->setIconSize(QSize(24, 24));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setToolTip(u"Close"_s);
    m_closeButton->setAccessibleName(u"Close"_s);
    m_closeButton->setFixedSize(40, 40);
    m_closeButton->setStyleSheet(u"QToolButton { border: none; border-radius: 20px; }"
                                 "QToolButton:hover { background: rgba(0, 0, 0, 0.06); }"
                                 "QToolButton:pressed { background: rgba(0, 0, 0, 0.12); }"
                                 "QToolButton:focus { background: rgba(0, 0, 0, 0.08); }"_s);
    // Closing never waits for the form: a write under way finishes unseen, with no result.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        // A form that sits in no sheet gets null here, and the click then does nothing.
        // std::nullopt is the "no result" answer, as opposed to the "reload" that _clearForm
        // gives.
        if (BottomSheet* sheet = BottomSheet::of(this))
            sheet->dismiss(std::nullopt);
    });

    auto* titleRow = new QHBoxLayout;
    // Kept as a member so that setChecks can later insert its button into this row.
    m_titleRow = titleRow;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    // The five fields.
    m_link =
        new InputTextWidget(u"Link"_s, u"Link API (gunakan alamat url lengkap. exp: http://...)"_s,
                            Cap::none, Kbd::text);
    m_link->setObjectName(u"linkField"_s);
    m_label = new InputTextWidget(u"Label"_s, u"Nama link api"_s, Cap::words, Kbd::text);
    m_label->setObjectName(u"labelField"_s);
    m_time = new InputTextWidget(u"Durasi(detik)"_s, u"Durasi eksekusi link api"_s, Cap::none,
                                 Kbd::number);
    m_time->setObjectName(u"timeField"_s);
    m_errorDuration = new InputTextWidget(
        u"Error waiting time(detik)"_s, u"Durasi saat terjadi kesalahan"_s, Cap::none, Kbd::number);
    m_errorDuration->setObjectName(u"errorDurationField"_s);
    m_executionTime = new InputTextWidget(u"Max timeout(miliseconds)"_s, u"Durasi eksekusi api"_s,
                                          Cap::none, Kbd::number);
    m_executionTime->setObjectName(u"executionTimeField"_s);

    // The line edits inside the field widgets. The form reads and writes text and moves focus
    // through these, and uses the InputTextWidget itself for validation and label heights.
    m_urlController = m_link->controller();
    m_namaController = m_label->controller();
    m_timeController = m_time->controller();
    m_errorDurationController = m_errorDuration->controller();
    m_executionTimeController = m_executionTime->controller();

    // Created without a parent: setWidget() below hands it to the scroll area, which then owns it
    // and the fields laid out in it.
    auto* fields = new QWidget;
    fields->setObjectName(u"formFields"_s);
    auto* fieldsLayout = new QVBoxLayout(fields);
    // Kept as a member so that setChecks can append its section under the five fields.
    m_fieldsLayout = fieldsLayout;
    fieldsLayout->setContentsMargins(0, 4, 0, 0);
    fieldsLayout->setSpacing(6);
    fieldsLayout->addWidget(m_link);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Stretch 2:1:1:1 gives the label field two fifths of the row. At the full 420 pixels, the
    // three gaps of 8 leave 396, so about 158 for the label and 79 for each of the others, unless
    // a field's minimum size asks for more.
    row->addWidget(m_label, 2);
    row->addWidget(m_time, 1);
    row->addWidget(m_errorDuration, 1);
    row->addWidget(m_executionTime, 1);
    fieldsLayout->addLayout(row);

    auto* scroll = new FieldsScrollArea(this);
    scroll->setObjectName(u"formScroll"_s);
    scroll->setWidget(fields);
    // Makes the fields follow the viewport's width. The label heights further down are worked out
    // from those widths.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the area itself from taking the focus, so Tab goes from control to control without
    // stopping on the container.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The sheet's own background shows through. Not by a style sheet: "QScrollArea > QWidget >
    // QWidget" also matches the scroll bar in its container, which then lost its groove and
    // handle and showed as a bare line.
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which switches the fill on for the widget it is given.
    fields->setAutoFillBackground(false);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(12);
    const QColor primary = QColor::fromRgb(colors::primary);
    // Only the buttons of the current mode are created; the pointers of the other mode stay null,
    // and setBusy counts on that.
    if (isEditMode()) {
        m_updateButton = new SpinnerButton(u"Update"_s, primary, this);
        m_updateButton->setObjectName(u"updateButton"_s);
        m_hapusButton = new SpinnerButton(u"Hapus"_s, QColor::fromRgb(colors::red), this);
        m_hapusButton->setObjectName(u"hapusButton"_s);
        for (SpinnerButton* b : {m_updateButton, m_hapusButton}) {
            b->setFixedHeight(buttonHeight);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            buttons->addWidget(b, 1);
        }
        // A record without an id is passed on as id 0, a value for which keepChecks stores no
        // checks.
        connect(m_updateButton, &QPushButton::clicked, this,
                [this] { _update(m_data->id.value_or(0)); });
        connect(m_hapusButton, &QPushButton::clicked, this,
                [this] { _delete(m_data->id.value_or(0)); });
    } else {
        m_simpanButton = new SpinnerButton(u"SIMPAN"_s, primary, this);
        m_simpanButton->setObjectName(u"simpanButton"_s);
        m_simpanButton->setFixedHeight(buttonHeight);
        m_simpanButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(m_simpanButton);
        connect(m_simpanButton, &QPushButton::clicked, this, &ModalTambahApi::_simpan);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addLayout(titleRow);
    // The scroll area alone takes spare height, so when room is short the fields scroll while the
    // title row and the buttons stay in view.
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    // Keyboard: Tab walks the fields in reading order, then the buttons, then the close button.
    // Enter in a field moves on to the next field; in the last one it presses the main button,
    // but only once the form differs from what it opened with. So an Enter that opened the
    // form, pressed again or held, never saves what the user did not change.
    QList<QWidget*> order = {m_urlController, m_namaController, m_timeController,
                             m_errorDurationController, m_executionTimeController};
    if (isEditMode())
        order << m_updateButton << m_hapusButton;
    else
        order << m_simpanButton;
    order << m_closeButton;
    // setTabOrder() places its second widget right after its first, so the pairs have to be linked
    // from front to back to form one chain.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    const QList<InputTextWidget*> fieldOrder = {m_link, m_label, m_time, m_errorDuration,
                                                m_executionTime};
    for (qsizetype i = 0; i < fieldOrder.size(); ++i) {
        // The last field has no successor; its null pointer is what sends Enter to submit()
        // instead of to another field.
        InputTextWidget* next = i + 1 < fieldOrder.size() ? fieldOrder.at(i + 1) : nullptr;
        connect(fieldOrder.at(i), &InputTextWidget::enterPressed, this, [this, next] {
            // An unchanged form ignores Enter in the last field altogether: it is not even
            // validated, so an untouched add form shows no messages. Clicking the button does not
            // go through this test.
            if (next)
                next->controller()->setFocus(Qt::TabFocusReason);
            else if (isChanged())
                submit();
        });
    }
    // The labels of the row share one height, so the four boxes line up whatever each label
    // needs at its width.
    const QList<InputTextWidget*> rowFields = {m_label, m_time, m_errorDuration, m_executionTime};
    // Measures first, then applies: each label's height at its present width is taken, and all
    // four get the largest. If they need 18, 18, 36 and 36, all become 36. updateGeometry() then
    // makes the layout ask the scroll area for its new size hint.
    const auto alignRow = [rowFields, scroll] {
        int height = 0;
        for (InputTextWidget* f : rowFields)
            height = std::max(height, f->labelHeightForWidth(f->width()));
        for (InputTextWidget* f : rowFields)
            f->setLabelHeight(height);
        scroll->updateGeometry();
    };
    for (InputTextWidget* f : rowFields)
        connect(f, &InputTextWidget::widthChanged, this, alignRow);
    // The link field has a row to itself, so its label takes just the height it needs and is not
    // matched with the others.
    connect(m_link, &InputTextWidget::widthChanged, this, [this, scroll] {
        m_link->setLabelHeight(m_link->labelHeightForWidth(m_link->width()));
        scroll->updateGeometry();
    });
    setFocusProxy(m_urlController); // the sheet gives the keyboard to "Link" first

    if (m_data) {
        m_urlController->setText(fieldText(m_data->url));
        m_namaController->setText(fieldText(m_data->nama));
        m_timeController->setText(m_data->time);
        m_executionTimeController->setText(fieldText(m_data->executionTime));
        m_errorDurationController->setText(fieldText(m_data->errorDuration));
        // Show each text from its start, the scheme and host of a long link first.
        for (QLineEdit* edit : {m_urlController, m_namaController, m_timeController,
                                m_errorDurationController, m_executionTimeController})
            edit->setCursorPosition(0);
    }
    // Taken after the stored texts are filled in. Any earlier, an edit form would count as changed
    // from the start and Enter could save it untouched.
    m_openedWith = fieldTexts();
}

// Defined here because the header only forward-declares ScheduledCall, and the unique_ptr holding
// it needs the complete type to destroy it.
ModalTambahApi::~ModalTambahApi() = default;

// Saves nothing itself; the callers write once it returns true. The loop does not stop at the
// first failure, because validate() has to run on each field for each to show its own message.
bool ModalTambahApi::validateAndSave()
{
    bool ok = true;
    InputTextWidget* firstFailing = nullptr;
    for (InputTextWidget* field : {m_link, m_label, m_time, m_errorDuration, m_executionTime}) {
        if (!field->validate()) {
            ok = false;
            if (!firstFailing)
                firstFailing = field;
        }
    }
    // The focus goes to the first failing field in reading order, so the user can correct them
    // from the top down.
    if (firstFailing)
        firstFailing->controller()->setFocus(Qt::OtherFocusReason);
    return ok;
}

// The order is fixed because isChanged compares this list with m_openedWith position by position.
QStringList ModalTambahApi::fieldTexts() const
{
    return {m_urlController->text(), m_namaController->text(), m_timeController->text(),
            m_errorDurationController->text(), m_executionTimeController->text()};
}

// Compares present values and not whether anything was typed, so a text changed and then put back
// counts as unchanged. The extra checks take part only once setChecks has created their section.
bool ModalTambahApi::isChanged() const
{
    return fieldTexts() != m_openedWith ||
           (m_checksSection && m_checksSection->checks() != m_openedChecks);
}

// The keyboard's way to the main button. It picks the same write as a click would: update when the
// form opened with a record, create otherwise.
void ModalTambahApi::submit()
{
    if (m_busy)
        return;
    if (m_data)
        _update(m_data->id.value_or(0));
    else
        _simpan();
}

// The id stays unset here: _update fills it in, while _simpan learns it from the record that
// createApi hands back.
ApiData ModalTambahApi::recordFromFields() const
{
    ApiData record;
    record.nama = m_namaController->text();
    record.url = m_urlController->text();
    record.time = m_timeController->text();
    record.status = 1;
    record.errorDuration = m_errorDurationController->text();
    record.executionTime = m_executionTimeController->text();
    return record;
}

void ModalTambahApi::_simpan()
{
    if (m_busy || !validateAndSave())
        return;
    // The write is passed as a function because it may have to wait for the keyring. If the checks
    // are refused or a secret cannot be kept, it does not run at all.
    prepareChecks([this] {
        setBusy(true);
        whenFinished(
            m_dbHelper, m_dbHelper.createApi(recordFromFields()), this,
            [this](const ApiData& stored) {
                // Checks are stored under the link's id, which is known only once the link has
                // been created. When keepChecks fails it has already shown its message, so the
                // form stays open instead of closing over it.
                if (keepChecks(stored.id.value_or(0)))
                    _tutupForm();
            },
            ignoreFailure);
    });
}

void ModalTambahApi::_update(qint64 id)
{
    if (m_busy || !validateAndSave())
        return;
    // Same path as _simpan, except that the id is known beforehand and therefore goes into both
    // the record and keepChecks.
    prepareChecks([this, id] {
        setBusy(true);
        ApiData record = recordFromFields();
        record.id = id;
        whenFinished(
            m_dbHelper, m_dbHelper.updateApi(record, id), this,
            [this, id](int) {
                if (keepChecks(id))
                    _tutupForm();
            },
            ignoreFailure);
    });
}

void ModalTambahApi::setChecks(const checks::ChecksAccess& access)
{
    // An unusable access leaves the form without the button, and a second call is ignored, so
    // there is at most one section.
    if (!access.isValid() || m_checksSection)
        return;
    m_checks = access;
    // For a new link m_openedChecks stays empty, which makes any check entered later count as a
    // change.
    if (m_data && m_data->id)
        m_openedChecks = m_checks.store->checksFor(*m_data->id);

    // A button in the title row: the fields, their sizes and their keys stay as they are.
    constexpr char16_t tuneIcon = 0xE429;
    m_checksButton = new QToolButton(this);
    m_checksButton->setObjectName(u"moreChecksButton"_s);
    m_checksButton->setCheckable(true);
    // Decided once from the stored checks: the icon's colour and the tooltip do not follow edits
    // made while the form is open.
    const bool has = !m_openedChecks.isEmpty();
    m_checksButton->setIcon(
        materialIcon(tuneIcon, QColor::fromRgb(has ? colors::primary : colors::grey), 24));
    m_checksButton->setIconSize(QSize(24, 24));
    m_checksButton->setAutoRaise(true);
    m_checksButton->setCursor(Qt::PointingHandCursor);
    m_checksButton->setToolTip(has ? u"More checks (this link has some)"_s : u"More checks"_s);
    m_checksButton->setAccessibleName(u"More checks"_s);
    m_checksButton->setFixedSize(40, 40);
    m_checksButton->setStyleSheet(m_closeButton->styleSheet() +
                                  u"QToolButton:checked { background: rgba(0, 0, 0, 0.10); }"_s);
    // Index count - 1 is the place of the close button, which is last. With title and close in the
    // row the count is 2, so the new button goes in at 1 and pushes close to 2.
    m_titleRow->insertWidget(m_titleRow->count() - 1, m_checksButton, 0, Qt::AlignVCenter);

    m_checksSection = new MoreChecksSection;
    m_checksSection->setChecks(m_openedChecks);
    // Hidden before it joins the layout: a child hidden explicitly stays so, while any other would
    // be shown along with its parent.
    m_checksSection->hide();
    m_fieldsLayout->addWidget(m_checksSection);
    connect(m_checksButton, &QToolButton::toggled, this, &ModalTambahApi::showChecks);
    // An edit makes an earlier message stale, and it may change which widgets focusOrder()
    // returns, so the tab chain is rebuilt each time.
    connect(m_checksSection, &MoreChecksSection::edited, this, [this] {
        m_checksSection->showProblem({});
        applyTabOrder();
    });
    applyTabOrder();
}

void ModalTambahApi::showChecks(bool shown)
{
    if (!m_checksSection)
        return;
    // Keeps the button in step when the call comes from code, as when a problem has to be shown.
    // The nested call finds the button already matching, so the recursion ends after one level.
    if (m_checksButton->isChecked() != shown)
        m_checksButton->setChecked(shown); // comes back here through toggled
    m_checksSection->setVisible(shown);
    if (shown)
        applyTabOrder();
}

// Replaces the chain built in the constructor, which knows neither the section nor its button. It
// has to run again whenever the section's widgets may have changed.
void ModalTambahApi::applyTabOrder()
{
    if (!m_checksSection)
        return;
    // The section's fields follow the five; then the buttons, "More checks", close.
    QList<QWidget*> order = {m_urlController, m_namaController, m_timeController,
                             m_errorDurationController, m_executionTimeController};
    order << m_checksSection->focusOrder();
    if (isEditMode())
        order << m_updateButton << m_hapusButton;
    else
        order << m_simpanButton;
    order << m_checksButton << m_closeButton;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

// Ends in one of three ways: `write` runs at once, `write` runs later when the last keyring answer
// is in, or it does not run because of a problem shown in the section. Callers must therefore put
// everything that follows the save inside `write`.
void ModalTambahApi::prepareChecks(const std::function<void()>& write)
{
    if (!m_checksSection) {
        write();
        return;
    }
    if (const QString problem = m_checksSection->problem(); !problem.isEmpty()) {
        // The section may be closed, so it is opened first; otherwise the save would stop with no
        // visible reason.
        showChecks(true);
        m_checksSection->showProblem(problem);
        return;
    }
    m_checksSection->showProblem({});
    // A copy taken now: keepChecks stores this one, including the references assigned below, and
    // not what the section holds by the time the link is written.
    m_pendingChecks = m_checksSection->checks();
    // Typed secrets go to the keyring first: if it cannot keep them, nothing is saved.
    struct Writes
    {
        int waiting = 0;
        QString failure;
        QList<std::pair<QString, QString>> kept;
    };
    // Shared by the keyring callbacks, which outlast this function; the last one to let go frees
    // it.
    auto writes = std::make_shared<Writes>();
    const auto finished = [this, writes, write] {
        if (!writes->failure.isEmpty()) {
            // Busy was set while the keyring was answering. It is lifted so that the user can
            // correct the entry and try again.
            setBusy(false);
            showChecks(true);
            m_checksSection->showProblem(writes->failure + u" Nothing was saved."_s);
            return;
        }
        // Kept secrets are reported only when none of the writes failed, and before the link is
        // written. secretKept is optional, hence the test.
        for (const auto& [ref, value] : writes->kept) {
            if (m_checks.secretKept)
                m_checks.secretKept(ref, value);
        }
        write();
    };
    // By reference, so that a new secretRef ends up in m_pendingChecks, where keepChecks finds it.
    for (checks::HeaderSetting& h : m_pendingChecks.headers) {
        // A secret header with an empty value asks nothing of the keyring and goes on with the
        // reference it already has.
        if (!h.secret || h.value.isEmpty())
            continue;
        // A header that already has a reference keeps it, so the new value is written under the
        // same one; only a header without one gets a new reference.
        if (h.secretRef.isEmpty())
            h.secretRef = checks::SecretStore::newRef();
        ++writes->waiting;
        m_checks.secrets->write(h.secretRef, h.value, this,
                                [writes, finished, ref = h.secretRef, value = h.value,
                                 name = h.name](const QString& error) {
                                    // Only the first failure is kept for the message. A later one
                                    // matches neither branch, but still counts as an answer below.
                                    if (!error.isEmpty() && writes->failure.isEmpty())
                                        writes->failure =
                                            u"The secret of header %1 could not be kept: %2."_s.arg(
                                                name, error);
                                    else if (error.isEmpty())
                                        writes->kept.push_back({ref, value});
                                    // The last answer carries on, whatever the order of arrival.
                                    // With two secrets asked for, the first answer takes the count
                                    // from 2 to 1 and the second to 0, which calls finished. A
                                    // failed write counts too, or the form would wait forever.
                                    if (--writes->waiting == 0)
                                        finished();
                                });
    }
    // No header needed the keyring, so the link is written straight away.
    if (writes->waiting == 0) {
        finished();
        return;
    }
    setBusy(true); // while the keyring answers
}

// Returns true when the checks were stored or there was nothing to store, and the caller then
// closes the form. False means that the message is already showing and the form must stay open.
bool ModalTambahApi::keepChecks(qint64 id)
{
    if (!m_checksSection || id == 0)
        return true;
    checks::LinkChecks kept = m_pendingChecks;
    // Stored before any old secret is removed: if this fails, the checks stored earlier may still
    // refer to those secrets, so the function returns without touching them.
    if (const QString error = m_checks.store->set(id, kept); !error.isEmpty()) {
        setBusy(false);
        showChecks(true);
        m_checksSection->showProblem(
            u"The link was saved, but its checks could not be kept: %1"_s.arg(error));
        return false;
    }
    // Secrets no header uses any more leave the keyring.
    QSet<QString> used;
    for (const checks::HeaderSetting& h : kept.headers) {
        if (h.secret)
            used.insert(h.secretRef);
    }
    // Compares what the form opened with to what was just stored. If the link opened with
    // references A and B and only B is still used, A is removed. A header that has stopped being
    // secret also gives up its reference.
    for (const checks::HeaderSetting& h : m_openedChecks.headers) {
        // The keyring object is passed where write() above was given the form, so the removal is
        // not tied to a form about to close. Its outcome is ignored, as the checks are already
        // stored.
        if (h.secret && !h.secretRef.isEmpty() && !used.contains(h.secretRef))
            m_checks.secrets->remove(h.secretRef, m_checks.secrets, [](const QString&) {});
    }
    return true;
}

void ModalTambahApi::_delete(qint64 id)
{
    // Needs no validation, since the field texts play no part in a delete; only a write already
    // under way stops it.
    if (m_busy)
        return;
    setBusy(true);
    whenFinished(
        m_dbHelper, m_dbHelper.removeApi(id), this, [this](int) { _tutupForm(); }, ignoreFailure);
}

void ModalTambahApi::_tutupForm()
{
    // The handle is the form's: a form destroyed during the wait drops the call with it.
    const qint64 deadline = m_clock.nowNs() + qint64(closeDelayMs) * 1'000'000;
    // The clock counts in nanoseconds: 500 ms times 1,000,000 is 500,000,000 ns after now. The
    // form stays busy until then, so its buttons cannot start another write during the wait.
    m_closeCall = m_clock.callAt(deadline, this, [this] {
        // The user may have closed the sheet meanwhile: then it has given its answer already.
        if (!sheetOpen())
            return;
        setBusy(false);
        _clearForm();
    });
}

// The final step of a successful write or delete. The "reload" result sets this close apart from
// the close button's, which gives none. Outside a sheet the fields are cleared and nothing more
// happens.
void ModalTambahApi::_clearForm()
{
    m_urlController->clear();
    m_namaController->clear();
    m_timeController->clear();
    m_executionTimeController->clear();
    // Unlike the other four, this field goes back to 30 and not to empty.
    m_errorDurationController->setText(u"30"_s);
    if (BottomSheet* sheet = BottomSheet::of(this))
        sheet->dismiss(u"reload"_s);
}

// Governs the flag and the write buttons only. The close button is left alone, so the form can be
// left even when a failed write keeps it busy for good.
void ModalTambahApi::setBusy(bool busy)
{
    m_busy = busy;
    for (SpinnerButton* b : {m_simpanButton, m_updateButton, m_hapusButton}) {
        // The buttons of the other mode were never created, so their pointers are null.
        if (!b)
            continue;
        b->setEnabled(!busy);
        // In add mode "SIMPAN" keeps its label while busy.
        if (isEditMode())
            b->setSpinning(busy);
    }
}

// False both when the form is in no sheet and when its sheet has already closed. _tutupForm asks
// this after its delay so as not to dismiss a second time.
bool ModalTambahApi::sheetOpen() const
{
    const BottomSheet* sheet = BottomSheet::of(this);
    return sheet && sheet->isOpen();
}

} // namespace tessarly
