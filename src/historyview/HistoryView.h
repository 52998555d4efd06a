#pragma once

#include "history/HistoryTypes.h"
#include "historyview/HistoryChart.h"
#include "storage/ApiData.h"

#include <QElapsedTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QScreen;
class QStackedLayout;
class QTimer;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

namespace tessarly {

class ElidedLabel;
class PhaseBar;
class ProbeOutcomes;
struct ProbeOutcome;

/// The history of one link in a window of its own: uptime over 24 hours, 7 days and 30 days,
/// a response-time chart over the last hour, 24 hours or 30 days, the last probe's phase
/// times, the confirmed down periods with their first failure text, and the probe's request
/// as a curl command line or the record as CSV. The figures are read off the user-interface
/// thread when the view opens, and again as new outcomes of the link come in (follow()); the
/// view shows a loading state until the first ones arrive, and a view closed before that
/// simply drops them. It opens at a size that fits the screen; Esc and Ctrl+W close it.
class HistoryView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryView)

public:
    using Range = HistoryRange;

    /// A top-level window over `parent` for `link`, reading from `source` (borrowed; it must
    /// outlive the view; nullptr: the history is not kept, and the view says so).
    HistoryView(const ApiData& link, const HistorySource* source, QWidget* parent = nullptr);
    ~HistoryView() override;

    const ApiData& link() const { return m_link; }
    bool isLoading() const { return m_loading; }
    /// What the view shows, once it has arrived.
    const std::optional<LinkHistory>& linkHistory() const { return m_history; }

    /// A line under the address about the link's checks and its server certificate (its
    /// expiry, since when it is seen); empty hides it.
    void setChecksInfo(const QString& text);
    /// The link's slow limit, drawn on the chart (none: not drawn).
    void setSlowAboveMs(std::optional<qint64> ms);
    /// The link's own request headers for "Copy as curl", secret values already replaced by
    /// a placeholder; `revealed`, when it differs, the same with the secrets, which the
    /// button's menu copies only when the user asks for it.
    void setCurlHeaders(const QList<QPair<QString, QString>>& headers,
                        const QList<QPair<QString, QString>>& revealed = {});

    /// Reads the figures again (the window shown again for its link); what is shown stays
    /// until they arrive. Nothing happens while a read is under way.
    void reload();

    /// Keeps the figures current: every outcome of the link that `outcomes` (borrowed; it must
    /// outlive the view) publishes has them read again, at most once per refreshInterval; a
    /// burst of outcomes makes one read. Nothing runs while no outcome comes.
    void follow(ProbeOutcomes& outcomes);
    static constexpr std::chrono::milliseconds refreshInterval{1000};
    /// Whether a read asked for by an outcome is waiting for its turn.
    bool refreshPending() const;

    /// Sizes the window to fit `screen`'s available area (980 x 900 where there is room) and
    /// places it over its parent, inside that area. The constructor does it for the parent's
    /// screen.
    void fitToScreen(const QScreen* screen);

    Range range() const { return m_range; }
    void setRange(Range range);

    /// Copies the probe's request as a curl command line to the clipboard.
    void copyCurl();
    /// Opens the save dialog for the CSV export (parented, opened with open()).
    void exportCsv();
    /// Has the source write the link's whole record as CSV to `path` off the user-interface
    /// thread (the button is off meanwhile); exportFinished() tells how it went.
    void exportCsvTo(const QString& path);

    /// Whether everything recorded of the link lies in the last hour.
    static bool youngerThanAnHour(const LinkHistory& history);

Q_SIGNALS:
    /// The figures arrived and are shown.
    void loaded();
    /// A CSV export ended; `error` is empty when the file was written.
    void exportFinished(const QString& error);

private:
    // The window's sections, made in the constructor top to bottom (HistoryViewPanels.cpp).
    void makeHeader(QVBoxLayout* outer, const QString& shownName);
    void makeReasonPanel(QVBoxLayout* outer);
    /// The loading box and the scrolling column of figures; returns the column.
    QVBoxLayout* makeBody(QVBoxLayout* outer);
    void makeUptimeRow(QVBoxLayout* column);
    void makeResponseTimePanel(QVBoxLayout* column);
    void makeLastProbePanel(QVBoxLayout* column);
    void makeIncidentsPanel(QVBoxLayout* column);
    /// Esc, Ctrl+W and the platform's Close keys.
    void addCloseKeys();

    void outcomeArrived(const tessarly::ProbeOutcome& outcome);
    void scheduleRefresh();
    void load();
    void take(QFuture<LinkHistory> done);
    void showHistory(LinkHistory&& figures);
    void showLoadFailure(const QString& reason);
    void showReason(const QString& reason);
    void showMessage(const QString& text, bool error);
    void showIncidents();
    void showIncidentText();
    void showLastProbe();
    void showChart();

    ApiData m_link;
    const HistorySource* m_source = nullptr;
    std::optional<LinkHistory> m_history;
    bool m_loading = false;
    bool m_exporting = false;
    Range m_range = Range::last24Hours;
    /// The user picked a range; a new read no longer picks one for them.
    bool m_rangeChosen = false;
    /// When the last read started (invalid before the first).
    QElapsedTimer m_readStarted;
    /// An outcome came in while a read was under way: another read follows it.
    bool m_stale = false;
    QTimer* m_refresh = nullptr;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_reason = nullptr;
    QLabel* m_checksInfo = nullptr;
    QList<QPair<QString, QString>> m_curlHeaders;
    QList<QPair<QString, QString>> m_curlRevealed;
    void copyCurlWith(const QList<QPair<QString, QString>>& headers);
    ElidedLabel* m_message = nullptr;
    QLabel* m_uptime24h = nullptr;
    QLabel* m_uptime7d = nullptr;
    QLabel* m_uptime30d = nullptr;
    QButtonGroup* m_rangeButtons = nullptr;
    HistoryChart* m_chart = nullptr;
    QLabel* m_chartEmpty = nullptr;
    QLabel* m_lastProbeSummary = nullptr;
    PhaseBar* m_phaseBar = nullptr;
    QTreeWidget* m_incidents = nullptr;
    QPlainTextEdit* m_incidentText = nullptr;
    QLabel* m_noIncidents = nullptr;
    QToolButton* m_copyCurl = nullptr;
    QToolButton* m_exportCsv = nullptr;
};

} // namespace tessarly
