#pragma once

#include "history/HistoryTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessarly::history {

/// One field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, with
/// every quote doubled; as it is otherwise.
QString csvField(const QString& field);

/// A free text taken from the network (a failure text) as a field: a text that starts with
/// =, +, -, @, a tab or CR would read as a formula in a spreadsheet, so it gets a leading '.
QString csvTextField(const QString& text);

/// One record: the fields joined by commas, ended by CRLF.
QString csvRecord(const QStringList& fields);

/// The header and one record per raw probe ("probe"), per-minute ("minute") and per-hour
/// ("hour") summary of `history`, in UTF-8. Times in milliseconds with microsecond decimals;
/// empty where there is no figure.
QByteArray historyCsv(const LinkHistory& history);

/// Writes historyCsv(history) to `path` whole or not at all (a failed write leaves any file
/// there as it was). Returns the error in plain words; empty on success. Safe off the
/// user-interface thread.
QString writeHistoryCsv(const QString& path, const LinkHistory& history);

} // namespace tessarly::history
