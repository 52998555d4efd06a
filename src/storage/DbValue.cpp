/*
 * Names the value kinds, decides which QVariant types may be bound, and reads result rows by
 * column name. The values of a result lie in one flat vector: appendRow extends it, and a
 * DbRowView is only a row number from which value() computes a position.
 */
#include "DbValue.h"

using namespace Qt::StringLiterals;

namespace tessarly {

QString DbValue::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return u"NULL"_s;
    case Kind::Integer:
        return u"integer"_s;
    case Kind::Real:
        return u"real"_s;
    case Kind::Text:
        return u"text"_s;
    case Kind::Blob:
        return u"byte string"_s;
    }
    return {};
}

std::optional<DbValue::Kind> bindableKind(const QVariant& value)
{
    // The held type decides, not its content: a QVariant holding a null QString still counts as
    // text.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return DbValue::Kind::Null;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return DbValue::Kind::Integer;
    case QMetaType::Double:
        return DbValue::Kind::Real;
    case QMetaType::QString:
        return DbValue::Kind::Text;
    case QMetaType::QByteArray:
        return DbValue::Kind::Blob;
    default:
        return std::nullopt;
    }
}

int DbResult::columnIndex(QLatin1StringView name) const
{
    for (int i = 0; i < columns.size(); ++i) {
        const QByteArray& column = columns[i];
        if (column.size() == name.size() && QLatin1StringView(column) == name)
            return i;
    }
    return -1;
}

DbRowView DbResult::row(int index) const
{
    return DbRowView(*this, index);
}

void DbResult::appendRow(std::vector<DbValue> row)
{
    for (auto& value : row)
        values.push_back(std::move(value));
}

const DbValue* DbRowView::value(QLatin1StringView column) const
{
    const int index = m_result->columnIndex(column);
    if (index < 0)
        return nullptr;
    // With 3 columns, row 2 and column index 1 read values[2 * 3 + 1]. The pointer goes into the
    // vector, so a later appendRow can leave it dangling.
    return &m_result->values[size_t(m_row) * size_t(m_result->columns.size()) + size_t(index)];
}

} // namespace tessarly
