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

std::optional<QString> curlCommand(const QString& url, qint64 receiveTimeoutMs)
{
    const std::optional<QString> address = shellQuote(url);
    if (!address)
        return std::nullopt;
    // What the probe sets on its transfer, as far as curl's options can say it. A command line
    // is always a fresh connection, so the probe's "no reuse" needs no option. curl asks
    // "GET" by itself; -X GET would only change what a redirect does.
    QString command = u"curl -L --max-redirs 5 --proto =http,https --proto-redir =http,https"
                      u" --http1.1 --noproxy '*' --globoff -H 'Accept: */*'"_s;
    // The probe's time-out runs from the request to the response's end; curl's --max-time
    // from the start, which is the nearest that curl can say.
    if (receiveTimeoutMs > 0)
        command += u" --max-time "_s + secondsText(receiveTimeoutMs);
    command += u" --url "_s + *address;
    return command;
}

std::optional<QString> curlCommand(const ApiData& link)
{
    const probe::TimeoutSetting timeout = probe::parseExecutionTime(link.executionTime);
    // A time-out that is no whole number stops the probe before any request; the command still
    // shows the request the address would get, without a time-out.
    return curlCommand(link.url.value_or(QString()), timeout.error ? 0 : timeout.receiveTimeoutMs);
}

} // namespace tessarly::history
