#pragma once

#include "probe/ProbeOutcome.h"

#include <QObject>

namespace tessarly {

/// The feed of probe outcomes: every link cycle given this feed publishes here each outcome
/// it shows, so code other than the cards (alerts, the history) can follow every link from
/// one place. The cards come and go with every render of the Home page; the feed stays. The
/// application owns one; cycles only borrow it. Lives on the user-interface thread, where
/// the cycles run; a listener on another thread gets the outcomes through a queued
/// connection (ProbeOutcome is a registered meta-type).
class ProbeOutcomes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProbeOutcomes)

public:
    explicit ProbeOutcomes(QObject* parent = nullptr);
    ~ProbeOutcomes() override;

    /// Sends `outcome` to every listener of outcomeShown().
    void publish(const tessarly::ProbeOutcome& outcome);

Q_SIGNALS:
    /// A cycle showed this outcome of the latest probe of its link.
    void outcomeShown(const tessarly::ProbeOutcome& outcome);
};

} // namespace tessarly
