/*
 * Edits the extra checks of one link. setChecks() spreads a LinkChecks value over the widgets and
 * checks() reads it back from them, so the widgets hold the state and no copy of the value is
 * kept. Only the header rows vary in number; m_headers lists the live ones, with the two facts
 * about a stored secret that no field shows in full. problem() first tests what only the fields
 * can tell, then hands the result of checks() to checks::problems(). User changes go out as
 * edited(), but nothing is validated until problem() is called, and its text appears only when
 * given to showProblem().
 */
#include "MoreChecksSection.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// A number field: empty is "not set"; anything but plain digits is not a number.
struct NumberField
{
    std::optional<qint64> value;
    // Tells the two cases without a value apart: an empty field is valid, while text such as "abc"
    // is not.
    bool valid = true;
};

NumberField readNumber(const QLineEdit* edit)
{
    const QString text = edit->text().trimmed();
    if (text.isEmpty())
        return {};
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // toLongLong() also takes a leading sign, so the first character is tested too: "+5" parses as
    // 5 and "-0" as 0, and both are refused here.
    if (!ok || n < 0 || !text.at(0).isDigit())
        return {std::nullopt, false};
    return {n, true};
}

// Clamps at the top only, because readNumber() never yields a negative value. For int, 3000000000
// becomes 2147483647; a plain cast could wrap to a small or negative number that looks like a real
// setting.
template <typename T> std::optional<T> narrowed(const std::optional<qint64>& n)
{
    if (!n)
        return std::nullopt;
    // Beyond the type stays beyond every limit, so problems() refuses it.
    return T(std::min<qint64>(*n, std::numeric_limits<T>::max()));
}

// Tests whether a value is set, not whether it is nonzero: a stored 0 shows as "0" and only an
// unset one leaves the field empty.
QString numberText(const auto& value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

MoreChecksSection::MoreChecksSection(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"moreChecks"_s);
    // The section's fields are smaller than the form's outlined ones above, in the same
    // outline: a grey border, the primary colour while typing.
    setStyleSheet(u"QLineEdit { border: 1px solid %1; border-radius: 4px; padding: 3px 6px;"
                  " background: white; selection-background-color: %2; }"
                  " QLineEdit:focus { border: 2px solid %2; padding: 2px 5px; }"_s.arg(
                      cssColor(colors::grey400), cssColor(colors::primary)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    auto* title = new QLabel(u"More checks"_s, this);
    setPixelFont(title, 15, QFont::DemiBold);
    layout->addWidget(title);

    auto* headersTitle = new QLabel(u"Request headers"_s, this);
    layout->addWidget(headersTitle);
    // The rows get a layout of their own, so one added later still lands between the title and the
    // "Add header" button.
    m_headersLayout = new QVBoxLayout;
    m_headersLayout->setSpacing(4);
    layout->addLayout(m_headersLayout);
    m_addHeader =
        flatIconButton(u"Add header"_s, icons::add, QColor::fromRgb(colors::primary), 18, 14, this);
    m_addHeader->setObjectName(u"addHeaderButton"_s);
    m_addHeader->setToolTip(u"A header sent with every probe of this link, such as "
                            "Authorization. Mark a value secret to keep it in the keyring."_s);
    // addHeaderRow() appends, so last() is the row just made. edited() is not emitted, since
    // checks() leaves an empty new row out and the value has not changed yet.
    connect(m_addHeader, &QToolButton::clicked, this, [this] {
        addHeaderRow();
        m_headers.last().name->setFocus(Qt::OtherFocusReason);
    });
    layout->addWidget(m_addHeader, 0, Qt::AlignLeft);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 4, 0, 0);
    form->setSpacing(6);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto line = [this, form](const QString& label, const QString& placeholder,
                                   const QString& name, int maxLength) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        edit->setMaxLength(maxLength);
        edit->setClearButtonEnabled(false);
        // textEdited comes from typing only, not from setText(), so filling these fields in
        // setChecks() does not count as an edit.
        connect(edit, &QLineEdit::textEdited, this, &MoreChecksSection::edited);
        form->addRow(label, edit);
        return edit;
    };
    const int textMax = int(checks::maxCheckTextLength);
    m_expectStatus = line(u"Expected status"_s, u"200-299 (e.g. 200-299, 401)"_s,
                          u"expectStatusField"_s, textMax);
    m_bodyContains = line(u"Body contains"_s, QString(), u"bodyContainsField"_s, textMax);
    m_bodyNotContains =
        line(u"Body must not contain"_s, QString(), u"bodyNotContainsField"_s, textMax);
    m_jsonPointer = line(u"JSON field"_s, u"/status"_s, u"jsonPointerField"_s, textMax);
    m_jsonEquals = line(u"…must equal"_s, u"ok"_s, u"jsonEqualsField"_s, textMax);
    m_slowAboveMs = line(u"Slow above (ms)"_s, u"not watched"_s, u"slowAboveField"_s, 12);
    m_certWarnDays = line(u"Certificate warning (days)"_s, u"as in Settings (14 unless changed)"_s,
                          u"certWarnField"_s, 6);
    m_muted = new QCheckBox(u"Mute this link's alerts"_s, this);
    m_muted->setObjectName(u"mutedCheck"_s);
    // Unlike textEdited, toggled also follows setChecked(), so setChecks() emits edited() when it
    // changes this box.
    connect(m_muted, &QCheckBox::toggled, this, &MoreChecksSection::edited);
    form->addRow(QString(), m_muted);
    m_failuresToDown =
        line(u"Failures before down"_s, u"as in Settings"_s, u"failuresToDownField"_s, 6);
    m_successesToUp =
        line(u"Successes before up"_s, u"as in Settings"_s, u"successesToUpField"_s, 6);
    layout->addLayout(form);

    m_problem = new QLabel(this);
    m_problem->setObjectName(u"moreChecksProblem"_s);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::red)));
    m_problem->hide();
    layout->addWidget(m_problem);
}

MoreChecksSection::~MoreChecksSection() = default;

// Builds one row and records it in m_headers. The row widget owns its fields and this section owns
// the row; HeaderRow only points to them. The limit on headers is not tested here: it only
// disables the button, and setChecks() adds a row for each header it is given.
void MoreChecksSection::addHeaderRow(const checks::HeaderSetting& header)
{
    HeaderRow r;
    r.row = new QWidget(this);
    r.row->setObjectName(u"headerRow"_s);
    auto* row = new QHBoxLayout(r.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    r.name = new QLineEdit(header.name, r.row);
    r.name->setObjectName(u"headerName"_s);
    r.name->setPlaceholderText(u"Name"_s);
    r.name->setMaxLength(256);
    r.value = new QLineEdit(header.secret ? QString() : header.value, r.row);
    r.value->setObjectName(u"headerValue"_s);
    r.value->setMaxLength(int(checks::maxHeaderBytes));
    r.secret = new QCheckBox(u"Secret"_s, r.row);
    r.secret->setObjectName(u"headerSecret"_s);
    r.secret->setChecked(header.secret);
    r.secret->setToolTip(u"Kept in the desktop's keyring, never in a file, and shown nowhere."_s);
    // Kept even while "Secret" is unticked. checks() passes it on only when the box is ticked, so
    // unticking and ticking again does not lose the reference.
    r.secretRef = header.secretRef;
    // A secret the link has (or an imported one still to be typed) may stay empty.
    r.hadSecret = header.secret;
    // A secret header without a reference has no stored value yet, so its placeholder asks for one
    // instead of saying that it is kept.
    const bool inKeyring = header.secret && !header.secretRef.isEmpty();
    auto* remove = new QToolButton(r.row);
    remove->setObjectName(u"removeHeader"_s);
    remove->setIcon(materialIcon(icons::close, QColor::fromRgb(colors::grey), 18));
    remove->setAutoRaise(true);
    remove->setToolTip(u"Remove this header"_s);
    remove->setAccessibleName(u"Remove header"_s);
    row->addWidget(r.name, 2);
    row->addWidget(r.value, 3);
    row->addWidget(r.secret);
    row->addWidget(remove);
    // Captures copies, because r is a local that is gone when the box is toggled later. Only the
    // echo mode and the placeholder change; text already typed stays in the field.
    const auto showSecret = [value = r.value, inKeyring, hadSecret = r.hadSecret](bool secret) {
        value->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
        value->setPlaceholderText(!secret     ? u"Value"_s
                                  : inKeyring ? u"kept in the keyring (type to replace)"_s
                                  : hadSecret ? u"not set: type the secret"_s
                                              : u"Secret value"_s);
    };
    // The box was ticked before its signal is connected below, so the first look has to be set by
    // hand.
    showSecret(header.secret);
    connect(r.secret, &QCheckBox::toggled, this, [this, showSecret](bool on) {
        showSecret(on);
        Q_EMIT edited();
    });
    connect(r.name, &QLineEdit::textEdited, this, &MoreChecksSection::edited);
    connect(r.value, &QLineEdit::textEdited, this, &MoreChecksSection::edited);
    // The row is remembered by its widget, not its index: once the first of three rows is removed,
    // the third one is at index 1.
    QWidget* rowWidget = r.row;
    connect(remove, &QToolButton::clicked, this, [this, rowWidget] {
        removeHeaderRow(rowWidget);
        Q_EMIT edited();
    });
    m_headersLayout->addWidget(r.row);
    m_headers.push_back(r);
    // Must follow the push_back, so that the new row is counted.
    m_addHeader->setEnabled(m_headers.size() < checks::maxHeaders);
}

// Takes the row out of m_headers first, so checks(), problem() and focusOrder() stop reading its
// fields before they are destroyed.
void MoreChecksSection::removeHeaderRow(QWidget* row)
{
    for (qsizetype i = 0; i < m_headers.size(); ++i) {
        if (m_headers.at(i).row == row) {
            m_headers.removeAt(i);
            break;
        }
    }
    // Deleted later because the call can come from the clicked signal of the row's own button,
    // which must outlive its handler. Until then the row is still in the layout, so it is hidden
    // at once.
    row->deleteLater();
    row->hide();
    m_addHeader->setEnabled(m_headers.size() < checks::maxHeaders);
}

void MoreChecksSection::setChecks(const checks::LinkChecks& c)
{
    // Ends because removeHeaderRow() also shortens m_headers. Without this loop the old link's
    // headers would stay above the new ones.
    while (!m_headers.isEmpty())
        removeHeaderRow(m_headers.last().row);
    for (const checks::HeaderSetting& h : c.headers)
        addHeaderRow(h);
    m_expectStatus->setText(c.expectStatus);
    m_bodyContains->setText(c.bodyContains);
    m_bodyNotContains->setText(c.bodyNotContains);
    m_jsonPointer->setText(c.jsonPointer);
    m_jsonEquals->setText(c.jsonEquals);
    m_slowAboveMs->setText(numberText(c.slowAboveMs));
    m_certWarnDays->setText(numberText(c.certWarnDays));
    m_muted->setChecked(c.muted);
    m_failuresToDown->setText(numberText(c.failuresToDown));
    m_successesToUp->setText(numberText(c.successesToUp));
}

checks::LinkChecks MoreChecksSection::checks() const
{
    // The prefix checks:: still means the namespace inside a method of the same name, since lookup
    // before :: ignores functions.
    checks::LinkChecks c;
    for (const HeaderRow& r : m_headers) {
        checks::HeaderSetting h;
        h.name = r.name->text().trimmed();
        // Taken as typed, like the body texts and the JSON value below, where spaces at the ends
        // can matter. The name, the statuses and the JSON pointer are trimmed.
        h.value = r.value->text();
        h.secret = r.secret->isChecked();
        if (h.secret)
            h.secretRef = r.secretRef;
        // A row left wholly empty is no header.
        if (h.name.isEmpty() && h.value.isEmpty() && !(h.secret && r.hadSecret))
            continue;
        // A row with a value but no name is passed on too, rather than dropped in silence;
        // problem() reports it.
        c.headers.push_back(h);
    }
    c.expectStatus = m_expectStatus->text().trimmed();
    c.bodyContains = m_bodyContains->text();
    c.bodyNotContains = m_bodyNotContains->text();
    c.jsonPointer = m_jsonPointer->text().trimmed();
    c.jsonEquals = m_jsonEquals->text();
    const auto number = [](const QLineEdit* edit) {
        const NumberField f = readNumber(edit);
        // Returning no value for bad text would make it look like an empty field and drop the
        // setting unnoticed. "abc" gives the largest qint64, which narrowed() turns into
        // 2147483647 for the int fields.
        return f.valid ? f.value : std::optional<qint64>(std::numeric_limits<qint64>::max());
    };
    c.slowAboveMs = number(m_slowAboveMs);
    c.certWarnDays = narrowed<int>(number(m_certWarnDays));
    c.muted = m_muted->isChecked();
    c.failuresToDown = narrowed<int>(number(m_failuresToDown));
    c.successesToUp = narrowed<int>(number(m_successesToUp));
    return c;
}

// Returns the first problem found, so the order counts. The number fields come first, because
// checks() has already replaced bad text with a huge number and the message could no longer say
// that it was not a number.
QString MoreChecksSection::problem() const
{
    const QList<std::pair<const QLineEdit*, QString>> numbers = {
        {m_slowAboveMs, u"Slow above"_s},
        {m_certWarnDays, u"Certificate warning"_s},
        {m_failuresToDown, u"Failures before down"_s},
        {m_successesToUp, u"Successes before up"_s}};
    for (const auto& [edit, label] : numbers) {
        if (!readNumber(edit).valid)
            return label + u": a whole number, or empty."_s;
    }
    // These tests need the rows themselves: LinkChecks does not carry hadSecret, and checks()
    // skips some rows that are refused here.
    for (const HeaderRow& r : m_headers) {
        const bool named = !r.name->text().trimmed().isEmpty();
        // A new row with only "Secret" ticked is refused here, although checks() would leave it
        // out as empty.
        if (!named && (!r.value->text().isEmpty() || r.secret->isChecked()))
            return u"A header needs a name."_s;
        // A new secret needs its value; a kept one may stay empty.
        if (named && r.secret->isChecked() && !r.hadSecret && r.value->text().isEmpty())
            return u"Header %1: type the secret value."_s.arg(r.name->text().trimmed());
    }
    const QStringList all = checks::problems(checks());
    return all.isEmpty() ? QString() : all.first();
}

// Only displays what it is given; it neither runs problem() nor clears itself on the next edit.
void MoreChecksSection::showProblem(const QString& text)
{
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

// A snapshot of the current rows: adding or removing a header makes it out of date, and a removed
// row's pointers must not be used once it is deleted. The rows' remove buttons are not in it.
QList<QWidget*> MoreChecksSection::focusOrder() const
{
    QList<QWidget*> order;
    for (const HeaderRow& r : m_headers)
        order << r.name << r.value << r.secret;
    order << m_addHeader << m_expectStatus << m_bodyContains << m_bodyNotContains << m_jsonPointer
          << m_jsonEquals << m_slowAboveMs << m_certWarnDays << m_muted << m_failuresToDown
          << m_successesToUp;
    return order;
}

} // namespace tessarly
