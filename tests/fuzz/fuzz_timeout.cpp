// The time-out setting as typed or stored (any text), and the duration texts written for
// whatever whole number it parses to. Input: the executionTime text in UTF-8.

#include "FuzzCheck.h"
#include "probe/ProbeText.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

using namespace Qt::StringLiterals;
using namespace tessarly::probe;

namespace {

// What parseWholeNumber must give, worked out another way: blanks around, one optional sign,
// ASCII digits only, and the value within 64 bits.
std::variant<qint64, QString> expectedNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    QStringView digits = trimmed;
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return u"Not a whole number"_s;
    const std::string ascii =
        (negative ? u"-"_s : QString()).toStdString() + digits.toString().toStdString();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error == std::errc::result_out_of_range)
        return u"Whole number out of range"_s;
    FUZZ_CHECK(error == std::errc() && end == ascii.data() + ascii.size());
    return value;
}

std::optional<qint64> digitsValue(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9' || value > (INT64_MAX - 9) / 10)
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

struct Fields
{
    qint64 hours, minutes, seconds, micros;
};

// Reads H:MM:SS.ffffff back, checking the layout on the way: hours without leading zeros,
// two-digit minutes and seconds below 60, six fraction digits.
std::optional<Fields> durationFields(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 1 || text.size() != colon + 13 || text[colon + 3] != u':' ||
        text[colon + 6] != u'.')
        return std::nullopt;
    const QStringView t(text);
    const QStringView h = t.first(colon);
    if (h.size() > 1 && h.front() == u'0')
        return std::nullopt;
    const auto hours = digitsValue(h);
    const auto minutes = digitsValue(t.sliced(colon + 1, 2));
    const auto seconds = digitsValue(t.sliced(colon + 4, 2));
    const auto micros = digitsValue(t.sliced(colon + 7, 6));
    if (!hours || !minutes || !seconds || !micros || *minutes >= 60 || *seconds >= 60)
        return std::nullopt;
    return Fields{*hours, *minutes, *seconds, *micros};
}

// The fields as a count of `unit` microseconds (1 or 1000), or nothing when they do not make
// a whole count within 64 bits.
std::optional<qint64> durationIn(const QString& text, qint64 unit)
{
    const std::optional<Fields> f = durationFields(text);
    if (!f || f->micros % unit != 0)
        return std::nullopt;
    const qint64 perHour = 3'600'000'000LL / unit;
    const qint64 rest =
        f->minutes * (60'000'000LL / unit) + f->seconds * (1'000'000LL / unit) + f->micros / unit;
    if (f->hours > (INT64_MAX - rest) / perHour)
        return std::nullopt;
    return f->hours * perHour + rest;
}

void checkReceiveTimeoutText(qint64 ms)
{
    const QString text = receiveTimeoutText(ms);
    const QString head = u"The request took longer than "_s;
    const QString middle = u" to receive data. It was aborted. To get rid of this exception, try "
                           u"raising the receiveTimeout above the duration of "_s;
    const QString tail = u" or improve the response time of the server."_s;
    FUZZ_CHECK_SAY(text.startsWith(head) && text.endsWith(tail), text);
    const qsizetype dEnd = text.indexOf(u' ', head.size());
    FUZZ_CHECK_SAY(dEnd > head.size(), text);
    const QString d = text.sliced(head.size(), dEnd - head.size());
    FUZZ_CHECK_SAY(text == head + d + middle + d + tail, text);
    const std::optional<qint64> shown = durationIn(d, 1000);
    FUZZ_CHECK_SAY(shown && *shown == ms, u"receive time-out %1 ms written as %2"_s.arg(ms).arg(d));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = parseWholeNumber(text);
    const auto expected = expectedNumber(text);
    FUZZ_CHECK_SAY(parsed == expected, text);

    const TimeoutSetting setting = parseExecutionTime(text);
    if (const auto* message = std::get_if<QString>(&parsed)) {
        FUZZ_CHECK(setting.error == *message);
        FUZZ_CHECK(setting.receiveTimeoutMs == 0);
        return 0;
    }
    const qint64 value = std::get<qint64>(parsed);
    FUZZ_CHECK(!setting.error);
    FUZZ_CHECK(setting.receiveTimeoutMs == std::max<qint64>(0, value));

    // The number as microseconds: every field reads back.
    const QString duration = formatDuration(value);
    if (value >= 0) {
        const std::optional<qint64> back = durationIn(duration, 1);
        FUZZ_CHECK_SAY(back && *back == value, u"%1 µs written as %2"_s.arg(value).arg(duration));
    }
    // The number as the receive time-out in milliseconds: any value that parses is one.
    checkReceiveTimeoutText(setting.receiveTimeoutMs);
    return 0;
}
