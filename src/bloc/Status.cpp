/*
 * Turns a Status into the text used in diagnostics.
 */
#include "Status.h"

using namespace Qt::StringLiterals;

namespace tessarly {

QString statusText(Status status)
{
    switch (status) {
    case Status::loading:
        return u"Status.loading"_s;
    case Status::completed:
        return u"Status.completed"_s;
    case Status::error:
        return u"Status.error"_s;
    }
    // Only a value outside the three enumerators gets here; it yields a null string.
    return {};
}

} // namespace tessarly
