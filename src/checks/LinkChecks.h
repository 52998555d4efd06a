#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tessarly::checks {

/// One extra request header of a link. A secret one keeps its value in the desktop's keyring
/// under `secretRef`; `value` then stays empty everywhere but in memory, on its way to the
/// keyring or to the request.
struct HeaderSetting
{
    QString name;
    QString value;
    bool secret = false;
    /// The keyring entry of a secret value (made once, kept while the header stays secret).
    QString secretRef;

    friend bool operator==(const HeaderSetting&, const HeaderSetting&) = default;
};

/// A range of statuses, both ends included.
struct StatusRange
{
    int low = 0;
    int high = 0;
    friend bool operator==(const StatusRange&, const StatusRange&) = default;
};

/// The statuses a link expects ("200-299, 401"), or why the text is not such a list.
struct StatusList
{
    QList<StatusRange> ranges; // empty: no list (the 2xx rule holds)
    QString error;             // set when the text cannot be read
    bool contains(int status) const;
    /// "200-299 or 401", as the failure text names the list.
    QString describe() const;
};
StatusList parseStatusList(const QString& text);

/// A link's extra checks and alert choices. Every field empty means "as without checks": the
/// link is probed exactly as a link that has none.
struct LinkChecks
{
    QList<HeaderSetting> headers;
    QString expectStatus;
    QString bodyContains;
    QString bodyNotContains;
    QString jsonPointer;
    QString jsonEquals;
    std::optional<qint64> slowAboveMs;
    std::optional<int> certWarnDays;
    bool muted = false;
    std::optional<int> failuresToDown;
    std::optional<int> successesToUp;

    friend bool operator==(const LinkChecks&, const LinkChecks&) = default;

    /// Nothing set at all.
    bool isEmpty() const { return *this == LinkChecks{}; }
    /// Whether the request or the verdict differ from a link without checks.
    bool changesProbe() const;
    /// Whether the verdict needs the body whatever its status and type.
    bool needsBody() const;
};

/// The largest values the settings take: beyond them a value is refused, not cut.
inline constexpr qint64 maxSlowAboveMs = 86'400'000; // a day
inline constexpr int maxCertWarnDays = 3650;
inline constexpr int maxConfirmations = 10; // as the alert settings allow
inline constexpr qsizetype maxHeaders = 50;
inline constexpr qsizetype maxHeaderBytes = 8 * 1024; // a name and its value
inline constexpr qsizetype maxCheckTextLength = 4096; // keywords, pointer, value

/// The certificate warning when a link sets none.
inline constexpr int defaultCertWarnDays = 14;

/// Whether `name` may be sent as a header name: an HTTP token (letters, digits and
/// !#$%&'*+-.^_`|~), not empty.
bool isHeaderName(const QString& name);
/// Whether `value` may be sent as a header value: no line breaks or other control
/// characters but tab (a CR or LF would let a value start a header or a request of its own).
bool isHeaderValue(const QString& value);

/// Every problem of `checks` in plain words, the first one first; empty when it can be used.
/// A secret header may leave its value empty here (it is in the keyring).
QStringList problems(const LinkChecks& checks);

} // namespace tessarly::checks
