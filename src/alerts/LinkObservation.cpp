/*
 * Sorts probe failures by the fixed English opening of their text, matched case-sensitively.
 */
#include "LinkObservation.h"

using namespace Qt::StringLiterals;

namespace tessarly {

bool isConnectionFailure(const QString& failureText)
{
    return failureText.startsWith("The connection errored: "_L1) ||
           failureText.startsWith("The request connection took longer than "_L1);
}

} // namespace tessarly
