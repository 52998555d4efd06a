#pragma once

#include <QString>

namespace tessarly {

/// Outcome of one probe: success (a status from 200 to 299), or the failure text that the
/// card's error dialog shows word for word.
struct ProbeResult
{
    bool ok = false;
    int httpStatus = 0; // 0 when no response head arrived
    QString failureText;
};

} // namespace tessarly
