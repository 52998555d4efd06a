#pragma once

#include <QString>

#include <exception>

namespace tessarly {

/// Base of the program's own failures. Its text form is the prefix immediately followed by
/// the message; that text is what the user sees in an error view.
class ApiException : public std::exception
{
public:
    ApiException(QString message, QString prefix);

    QString message() const { return m_message; }
    QString prefix() const { return m_prefix; }
    QString toString() const { return m_prefix + m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QString m_prefix;
    QByteArray m_what;
};

/// Raised by the link queries for every read or write failure (always with an empty prefix).
class FetchDataException final : public ApiException
{
public:
    explicit FetchDataException(QString message, QString prefix = QString());
};

/// The text a user sees for any failure that travels through a QFuture: the text form of
/// our own exceptions, the description of a SQLite error, what() of anything else.
QString exceptionText(const std::exception_ptr& error);

} // namespace tessarly
