#pragma once

#include "history/HistoryTypes.h"

#include <QHash>
#include <QPromise>

#include <memory>
#include <vector>

namespace tessarly::test {

/// A HistorySource seeded with values. By default a read finishes at once; held, it waits
/// until the test finishes it (release()).
class FakeHistorySource final : public HistorySource
{
public:
    FakeHistorySource() = default;
    ~FakeHistorySource() override;
    Q_DISABLE_COPY_MOVE(FakeHistorySource)

    void set(const LinkHistory& history) { m_histories.insert(history.linkId, history); }
    void setGlance(qint64 linkId, const LinkGlance& glance) { m_glances.insert(linkId, glance); }
    void hold(bool held) { m_held = held; }
    /// Finishes every held read with what is set for its link.
    void release();

    QFuture<LinkHistory> linkHistory(qint64 linkId) const override;
    LinkGlance glance(qint64 linkId) const override;
    /// Writes what is set for the link (as the view shows it) as CSV, off this thread.
    QFuture<QString> exportCsv(qint64 linkId, const QString& path) const override;

    int reads() const { return m_reads; }
    int glances() const { return m_glanceCount; }

private:
    QHash<qint64, LinkHistory> m_histories;
    QHash<qint64, LinkGlance> m_glances;
    bool m_held = false;
    mutable int m_reads = 0;
    mutable int m_glanceCount = 0;
    mutable std::vector<std::pair<qint64, std::unique_ptr<QPromise<LinkHistory>>>> m_pending;
};

/// A realistic history of link `linkId` at `now`: a probe a second over the last hour, per-
/// minute summaries over 24 hours and per-hour ones over 30 days, a few failures, two closed
/// incidents and an ongoing one, and the last probe with its phases.
LinkHistory seededHistory(qint64 linkId, const QDateTime& nowUtc);

} // namespace tessarly::test
