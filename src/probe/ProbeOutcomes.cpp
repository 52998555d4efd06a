#include "probe/ProbeOutcomes.h"

namespace tessarly {

ProbeOutcomes::ProbeOutcomes(QObject* parent) : QObject(parent)
{
    // A listener may sit on another thread; a queued connection copies the outcome by its
    // meta-type.
    qRegisterMetaType<tessarly::ProbeOutcome>();
}

ProbeOutcomes::~ProbeOutcomes() = default;

void ProbeOutcomes::publish(const ProbeOutcome& outcome)
{
    Q_EMIT outcomeShown(outcome);
}

} // namespace tessarly
