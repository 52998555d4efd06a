#include "history/CurlCommand.h"

#include "probe/ProbeText.h"

using namespace Qt::StringLiterals;

namespace tessarly::history {

std::optional<QString> shellQuote(const QString& text)
{
    if (text.contains(QChar(u'\0')))
        return std::nullopt;
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        // A quote cannot stand inside single quotes: close them, give an escaped quote, and
        // open them again.
        if (c == u'\'')
            quoted += u"'\\''"_s;
        else
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

std::optional<QString> powerShellQuote(const QString& text)
{
    if (text.contains(QChar(u'\0')))
        return std::nullopt;
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        // Inside single quotes only a quote is special, and two of them stand for one. The
        // typographic single quotes count as quotes too, so they are doubled in the same way.
        quoted += c;
        if (c == u'\'' || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B))
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

namespace {

bool actsInATerminal(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)         // C0, DEL and C1 controls
           || c == 0x2028 || c == 0x2029                // line and paragraph separators
           || c == 0x061C || c == 0x200E || c == 0x200F // bidirectional marks
           || (c >= 0x202A && c <= 0x202E)              // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069);             // isolates
}

} // namespace

QString pasteSafeUrl(const QString& url)
{
    QString safe;
    safe.reserve(url.size());
    for (const char32_t c : url.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        if (!actsInATerminal(c)) {
            safe += character;
            continue;
        }
        for (const char byte : character.toUtf8())
            safe += u'%' + QString::number(uchar(byte), 16).toUpper().rightJustified(2, u'0');
    }
    return safe;
}

Shell nativeShell()
{
#ifdef Q_OS_WIN
    return Shell::PowerShell;
#else
    return Shell::Posix;
#endif
}

QString secondsText(qint64 ms)
{
    // Whole seconds and the remainder apart, in integers: a double would round the largest
    // time-outs, and ms * 1000 would overflow.
    const qint64 whole = ms / 1000;
    const qint64 rest = ms % 1000;
    QString text = QString::number(whole);
    if (rest != 0) {
        QString fraction = QString::number(rest).rightJustified(3, u'0');
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        text += u'.' + fraction;
    }
    return text;
}

std::optional<QString> curlCommand(const QString& url, qint64 receiveTimeoutMs, Shell shell)
{
    if (url.contains(QChar(u'\0')))
        return std::nullopt;
    const QString safeUrl = pasteSafeUrl(url);
    const std::optional<QString> address =
        shell == Shell::PowerShell ? powerShellQuote(safeUrl) : shellQuote(safeUrl);
    if (!address)
        return std::nullopt;
    // What the probe sets on its transfer, as far as curl's options can say it. A command line
    // is always a fresh connection, so the probe's "no reuse" needs no option. curl asks
    // "GET" by itself; -X GET would only change what a redirect does. In PowerShell "curl"
    // may name its own web cmdlet, so the program is named with its extension there; the
    // quoted words below read the same in both shells.
    QString command = (shell == Shell::PowerShell ? u"curl.exe"_s : u"curl"_s) +
                      u" -L --max-redirs 5 --proto =http,https --proto-redir =http,https"
                      u" --http1.1 --noproxy '*' --globoff -H 'Accept: */*'"_s;
    // The probe's time-out runs from the request to the response's end; curl's --max-time
    // from the start, which is the nearest that curl can say.
    if (receiveTimeoutMs > 0)
        command += u" --max-time "_s + secondsText(receiveTimeoutMs);
    command += u" --url "_s + *address;
    return command;
}

std::optional<QString> curlCommand(const ApiData& link, Shell shell)
{
    const probe::TimeoutSetting timeout = probe::parseExecutionTime(link.executionTime);
    // A time-out that is no whole number stops the probe before any request; the command still
    // shows the request the address would get, without a time-out.
    return curlCommand(link.url.value_or(QString()), timeout.error ? 0 : timeout.receiveTimeoutMs,
                       shell);
}

} // namespace tessarly::history
