#include "AlertSettings.h"

#include <QSettings>
#include <QString>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

const QString enabledKey = u"alerts/enabled"_s;
const QString slowKey = u"alerts/slow"_s;
const QString failuresKey = u"alerts/failuresToDown"_s;
const QString successesKey = u"alerts/successesToUp"_s;

int readCount(const QSettings& settings, const QString& key, int fallback)
{
    bool ok = false;
    // Read as a 64-bit number so that "99999999999" clamps to the maximum instead of wrapping.
    const qlonglong value = settings.value(key).toString().trimmed().toLongLong(&ok);
    if (!ok)
        return fallback;
    return static_cast<int>(
        std::clamp<qlonglong>(value, AlertSettings::minCount, AlertSettings::maxCount));
}

} // namespace

// QVariant::toBool() calls any non-empty string but "0" and "false" true, so a damaged value
// would silently switch a choice on; only clear spellings count.
bool AlertSettings::readFlag(const QSettings& settings, const QString& key, bool fallback)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1" || text == u"yes" || text == u"on")
        return true;
    if (text == u"false" || text == u"0" || text == u"no" || text == u"off")
        return false;
    return fallback;
}

AlertSettings AlertSettings::load(const QSettings& settings)
{
    AlertSettings result;
    result.enabled = readFlag(settings, enabledKey, result.enabled);
    result.failuresToDown = readCount(settings, failuresKey, result.failuresToDown);
    result.successesToUp = readCount(settings, successesKey, result.successesToUp);
    result.slowAlerts = readFlag(settings, slowKey, result.slowAlerts);
    return result;
}

void AlertSettings::save(QSettings& settings) const
{
    settings.setValue(enabledKey, enabled);
    settings.setValue(failuresKey, std::clamp(failuresToDown, minCount, maxCount));
    settings.setValue(successesKey, std::clamp(successesToUp, minCount, maxCount));
    settings.setValue(slowKey, slowAlerts);
}

} // namespace tessarly
