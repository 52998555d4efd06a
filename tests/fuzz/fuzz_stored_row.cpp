// One row of api_link as another program may have written it: every column holds any SQLite
// type and value, or is missing. ApiData::fromDb must take it or refuse it with its text, and
// what it takes must come back unchanged through toMapForDb.
//
// Input, column by column (id, nama, url, time, status, error_duration, execution_time,
// created_at, update_at): one kind byte (mod 6: 0 missing, 1 NULL, 2 integer, 3 real, 4 text,
// 5 byte string), then for an integer or real 8 bytes little-endian, for a text or byte string
// one length byte and that many bytes. Columns past the end of the input are missing.

#include "FuzzCheck.h"
#include "storage/ApiData.h"
#include "storage/DbValue.h"

#include <QDateTime>
#include <QMetaType>
#include <QStringList>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using tessarly::ApiData;
using tessarly::DbResult;
using tessarly::DbValue;

namespace {

constexpr std::array<const char*, 9> columnNames = {
    "id",         "nama",     "url", "time", "status", "error_duration", "execution_time",
    "created_at", "update_at"};

class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    std::uint64_t word()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t(byte()) << (8 * i);
        return v;
    }
    QByteArray bytes()
    {
        const std::size_t n = std::min<std::size_t>(byte(), m_size - std::min(m_pos, m_size));
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(n));
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// nullopt: the row has no such column.
std::optional<DbValue> readValue(Reader& in)
{
    if (in.atEnd())
        return std::nullopt;
    switch (in.byte() % 6) {
    case 0:
        return std::nullopt;
    case 1:
        return DbValue::null();
    case 2:
        return DbValue::fromInteger(qint64(in.word()));
    case 3:
        return DbValue::fromReal(std::bit_cast<double>(in.word()));
    case 4:
        return DbValue{DbValue::Kind::Text, 0, 0.0, in.bytes()};
    default:
        return DbValue::fromBlob(in.bytes());
    }
}

DbResult oneRow(const std::array<std::optional<DbValue>, 9>& values)
{
    DbResult result;
    std::vector<DbValue> row;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i])
            continue;
        result.columns.append(columnNames[i]);
        row.push_back(*values[i]);
    }
    result.appendRow(std::move(row));
    return result;
}

// What a stored value means where a text is expected, checked against the value itself.
void checkTextForm(const DbValue& value, const QString& text)
{
    switch (value.kind) {
    case DbValue::Kind::Null:
        FUZZ_CHECK(text == u"null"_s);
        return;
    case DbValue::Kind::Integer:
        FUZZ_CHECK_SAY(text == QString::fromStdString(std::to_string(value.integer)), text);
        return;
    case DbValue::Kind::Real: {
        // Reads back as the same number (NaN only as NaN; the sign of a zero may go).
        bool ok = false;
        const double back = text.toDouble(&ok);
        if (std::isnan(value.real))
            FUZZ_CHECK_SAY(text.compare(u"nan"_s, Qt::CaseInsensitive) == 0, text);
        else
            FUZZ_CHECK_SAY(ok && back == value.real, text);
        return;
    }
    case DbValue::Kind::Text:
        FUZZ_CHECK(text == QString::fromUtf8(value.bytes));
        return;
    case DbValue::Kind::Blob: {
        QStringList bytes;
        for (const char b : value.bytes)
            bytes << QString::number(quint8(b));
        FUZZ_CHECK_SAY(text == u'[' + bytes.join(u", "_s) + u']', text);
        return;
    }
    }
}

// The value SQLite is handed for each QVariant toMapForDb returns (see SqliteStatement::bind).
DbValue stored(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return DbValue::null();
    case QMetaType::LongLong:
        return DbValue::fromInteger(v.toLongLong());
    case QMetaType::QString:
        return DbValue::fromText(v.toString());
    default:
        tessarly::fuzz::fail("toMapForDb gives only NULL, integers and texts", __FILE__, __LINE__,
                             QString::fromLatin1(v.typeName()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    std::array<std::optional<DbValue>, 9> values;
    for (auto& v : values)
        v = readValue(in);
    const DbResult result = oneRow(values);

    // Which column fromDb must refuse first: the integer columns take integers, the text
    // columns texts, each also NULL or missing; time and the two durations take anything.
    const auto kindAt = [&](std::size_t i) {
        return values[i] ? values[i]->kind : DbValue::Kind::Null;
    };
    std::optional<std::size_t> refused;
    for (const std::size_t i : {0, 1, 2, 4, 7, 8}) {
        const DbValue::Kind want =
            (i == 0 || i == 4) ? DbValue::Kind::Integer : DbValue::Kind::Text;
        if (kindAt(i) != DbValue::Kind::Null && kindAt(i) != want) {
            refused = i;
            break;
        }
    }

    ApiData link;
    try {
        link = ApiData::fromDb(result.row(0));
    } catch (const std::invalid_argument& e) {
        const QString message = QString::fromUtf8(e.what());
        FUZZ_CHECK_SAY(refused, message);
        const QString column = QString::fromLatin1(columnNames[*refused]);
        FUZZ_CHECK_SAY(message.startsWith(u"Column '"_s + column + u"' holds the "_s +
                                          DbValue::kindName(kindAt(*refused))),
                       message);
        FUZZ_CHECK_SAY(message.endsWith(u" is expected"_s), message);
        // Whatever the value, the message stays short; a short plain text is quoted whole.
        FUZZ_CHECK_SAY(message.size() < 1000, message); // at most 100 characters, escaped
        const DbValue& value = *values[*refused];
        const QString text = value.text();
        if (value.kind == DbValue::Kind::Text && text.size() <= 100 &&
            std::none_of(text.begin(), text.end(),
                         [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
            FUZZ_CHECK_SAY(message.contains(u'"' + text + u'"'), message);
        return 0;
    }
    FUZZ_CHECK_SAY(!refused, QString::fromLatin1(columnNames[*refused]));

    // Each field is what its column held.
    const auto present = [&](std::size_t i) { return values[i] && !values[i]->isNull(); };
    FUZZ_CHECK(link.id == (present(0) ? std::optional<qint64>(values[0]->integer) : std::nullopt));
    FUZZ_CHECK(link.status ==
               (present(4) ? std::optional<qint64>(values[4]->integer) : std::nullopt));
    FUZZ_CHECK(link.nama == (present(1) ? std::optional(values[1]->text()) : std::nullopt));
    FUZZ_CHECK(link.url == (present(2) ? std::optional(values[2]->text()) : std::nullopt));
    checkTextForm(values[3].value_or(DbValue::null()), link.time);
    FUZZ_CHECK(link.errorDuration.has_value() == present(5));
    if (present(5))
        checkTextForm(*values[5], *link.errorDuration);
    FUZZ_CHECK(link.executionTime.has_value() == present(6));
    if (present(6))
        checkTextForm(*values[6], *link.executionTime);

    // Written back and read again, the link is the same.
    const QList<QPair<QString, QVariant>> map = link.toMapForDb();
    FUZZ_CHECK(map.size() == qsizetype(columnNames.size()));
    std::array<std::optional<DbValue>, 9> written;
    for (std::size_t i = 0; i < columnNames.size(); ++i) {
        FUZZ_CHECK(map[qsizetype(i)].first == QString::fromLatin1(columnNames[i]));
        written[i] = stored(map[qsizetype(i)].second);
    }
    for (const std::size_t stamp : {7, 8}) {
        FUZZ_CHECK(written[stamp]->kind == DbValue::Kind::Text);
        const QString text = written[stamp]->text();
        FUZZ_CHECK_SAY(QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s).isValid(), text);
    }
    const DbResult again = oneRow(written);
    const ApiData reread = ApiData::fromDb(again.row(0));
    FUZZ_CHECK(reread == link);
    return 0;
}
