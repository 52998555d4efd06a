#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

namespace tessarly::history {

/// A link's probes and failures per minute over the last day, for the cards' tooltips.
///
/// The program keeps one for every watched link, so it is kept small: a byte a minute for the
/// probes (1,440 bytes a link), and a second byte a minute for the failures only while a
/// failure lies within the day held. A minute's count that does not fit in a byte (more than
/// 254 probes of one link in a minute) is kept in full beside the bytes. Both counts saturate
/// at 65,535.
///
/// Which minute a slot holds follows from the newest minute seen: slot (m mod a day) holds
/// minute m for the day of minutes up to the newest.
class DayCounts final
{
public:
    static constexpr int minutesPerDay = 24 * 60;
    static constexpr int maxCount = 0xFFFF;

    struct Totals
    {
        qint64 count = 0;
        qint64 failures = 0;
    };

    DayCounts() = default;
    DayCounts(DayCounts&&) noexcept = default;
    DayCounts& operator=(DayCounts&&) noexcept = default;
    DayCounts(const DayCounts&) = delete;
    DayCounts& operator=(const DayCounts&) = delete;
    ~DayCounts() = default;

    /// Adds `count` probes, `failures` of them failed, to `minute` (minutes since the epoch).
    /// A minute before the epoch, or older than the day held, is not counted; a newer one
    /// moves the day on, and the minutes it passes start empty.
    void add(qint64 minute, int count, int failures);

    /// The sums over the minutes of the day that ends with `nowMinute` which are still held.
    Totals totals(qint64 nowMinute) const;

    /// -1 while nothing was counted.
    qint64 newestMinute() const { return m_newest; }

    /// The bytes the counts take beside the object itself.
    qsizetype heldBytes() const;

private:
    struct Wide
    {
        int slot = 0;
        quint16 count = 0;
        quint16 failures = 0;
    };
    static constexpr quint8 wideMark = 0xFF;

    static int slotOf(qint64 minute) { return int(minute % minutesPerDay); }
    quint16 countAt(int slot) const;
    quint16 failuresAt(int slot) const;
    const Wide* wideAt(int slot) const;
    void clear(int slot);
    void set(int slot, quint16 count, quint16 failures);

    qint64 m_newest = -1;
    /// The newest minute with a failure; the failures' bytes go once it leaves the day.
    qint64 m_lastFailure = -1;
    std::unique_ptr<quint8[]> m_counts;   ///< a day of slots once anything was counted
    std::unique_ptr<quint8[]> m_failures; ///< a day of slots while a failure is held
    /// The slots whose counts do not fit in a byte (their count byte holds wideMark).
    std::vector<Wide> m_wide;
};

} // namespace tessarly::history
