/*
 * Builds the text that failures show: each constructor renders toString() to UTF-8 once, and
 * exceptionText() rethrows a stored exception to find the text form that fits its type.
 */
#include "ApiException.h"

#include "DatabaseException.h"
#include "PlatformException.h"

using namespace Qt::StringLiterals;

namespace tessarly {

ApiException::ApiException(QString message, QString prefix)
    : m_message(std::move(message)), m_prefix(std::move(prefix))
{
    // what() returns a pointer into this buffer, so it must live as long as the exception.
    m_what = toString().toUtf8();
}

FetchDataException::FetchDataException(QString message, QString prefix)
    : ApiException(std::move(message), std::move(prefix))
{}

PlatformException::PlatformException(QString code, QString message)
    : m_code(std::move(code)), m_message(std::move(message))
{
    m_what = toString().toUtf8();
}

QString PlatformException::toString() const
{
    return m_code.isEmpty() ? m_message : m_code + u": "_s + m_message;
}

QString exceptionText(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour.
    if (!error)
        return QString();
    try {
        // The std::exception handler must stay behind those for types derived from it, or they
        // would never be reached.
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.toString();
    } catch (const DatabaseException& e) {
        return e.toString();
    } catch (const PlatformException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

} // namespace tessarly
