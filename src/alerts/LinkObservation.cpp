#include "LinkObservation.h"

namespace tessarly {

bool isConnectionFailure(const QString& failureText)
{
    return failureText.startsWith(QLatin1String("The connection errored: ")) ||
           failureText.startsWith(QLatin1String("The request connection took longer than "));
}

} // namespace tessarly
