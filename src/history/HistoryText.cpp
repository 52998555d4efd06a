#include "history/HistoryText.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessarly::history {

QString uptimeText(std::optional<double> uptime)
{
    if (!uptime || std::isnan(*uptime))
        return u"\u2014"_s;
    const double share = std::clamp(*uptime, 0.0, 1.0);
    if (share >= 1.0)
        return u"100 %"_s;
    if (share <= 0.0)
        return u"0 %"_s;
    // Hundredths of a percent, cut down, and kept off the two ends: 99.999 % of successes is
    // not 100 %, and one success in a million is not 0 %. The small allowance takes the
    // binary fraction's error out of an exact ratio such as 0.9995.
    const double hundredths = std::floor(share * 10000.0 + 1e-7);
    const qint64 shown = std::clamp<qint64>(qint64(hundredths), 1, 9999);
    return QString::number(shown / 100) + u'.' +
           QString::number(shown % 100).rightJustified(2, u'0') + u" %"_s;
}

QString durationText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 d = seconds / 86400;
    const qint64 h = seconds % 86400 / 3600;
    const qint64 m = seconds % 3600 / 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, u'0'); };
    if (d > 0)
        return QString::number(d) + u" d "_s + QString::number(h) + u" h"_s;
    if (h > 0)
        return QString::number(h) + u" h "_s + two(m) + u" min"_s;
    if (m > 0)
        return QString::number(m) + u" min "_s + two(s) + u" s"_s;
    return QString::number(s) + u" s"_s;
}

QString millisecondsText(qint64 us)
{
    if (us < 0)
        return u"\u2014"_s;
    if (us < 10'000)
        return QString::number(double(us) / 1000.0, 'f', 2) + u" ms"_s;
    if (us < 1'000'000)
        return QString::number(double(us) / 1000.0, 'f', 1) + u" ms"_s;
    return QLocale(QLocale::English).toString(us / 1000) + u" ms"_s;
}

} // namespace tessarly::history
