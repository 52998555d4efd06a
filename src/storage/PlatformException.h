#pragma once

#include <QString>

#include <exception>

namespace tessarly {

/// A platform service failed (the Documents folder lookup). `code` may be empty; the text is
/// "code: message", or the message alone when there is no code.
class PlatformException : public std::exception
{
public:
    PlatformException(QString code, QString message);

    QString code() const { return m_code; }
    QString message() const { return m_message; }
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QString m_message;
    QByteArray m_what;
};

} // namespace tessarly
