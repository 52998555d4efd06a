// The history window: reading the figures and keeping them current, and showing them. Its
// panels are built in HistoryViewPanels.cpp, one after the other, as the user reads them from
// top to bottom. The chart and the phase bar are widgets of their own (HistoryChart,
// PhaseBar); the texts of the figures are history's (HistoryText).

#include "historyview/HistoryView.h"

#include "history/CurlCommand.h"
#include "history/HistoryText.h"
#include "historyview/HistoryChart.h"
#include "historyview/HistoryLook.h"
#include "historyview/PhaseBar.h"
#include "probe/ProbeOutcomes.h"
#include "views/ElidedLabel.h"
#include "views/LongText.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessarly {

using historyview::localTime;
using historyview::Panel;
using historyview::panelLayout;
using historyview::pixelFont;
using historyview::textLabel;

namespace {

// A failure text can be 64 KiB; lists and banners show the start of a long one.
constexpr qsizetype listTextCharacters = 200;
constexpr qsizetype bannerCharacters = 600;

/// The start of a failure text on one line: an indented JSON body reads as "( "error": …".
QString oneLine(const QString& text)
{
    const QString line = text.left(listTextCharacters).simplified();
    return text.size() > listTextCharacters ? line + u'\u2026' : line;
}

} // namespace

HistoryView::HistoryView(const ApiData& link, const HistorySource* source, QWidget* parent)
    : QWidget(parent, Qt::Window), m_link(link), m_source(source)
{
    setObjectName(u"historyView"_s);
    const QString name = link.nama.value_or(QString());
    const QString shownName = name.isEmpty() ? link.url.value_or(QString()) : name;
    setWindowTitle(u"History \u2014 "_s +
                   elidedLine(QFontMetrics(font()), shownName, Qt::ElideRight, 600));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::palette::window));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    makeHeader(outer, shownName);

    m_message = new ElidedLabel(QString(), this);
    m_message->setObjectName(u"historyMessage"_s);
    m_message->setFont(pixelFont(13));
    m_message->setContentsMargins(28, 0, 24, 4);
    m_message->hide();
    outer->addWidget(m_message);

    makeReasonPanel(outer);
    QVBoxLayout* column = makeBody(outer);
    makeUptimeRow(column);
    makeResponseTimePanel(column);
    makeLastProbePanel(column);
    makeIncidentsPanel(column);
    column->addStretch(1);

    addCloseKeys();

    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    connect(m_refresh, &QTimer::timeout, this, &HistoryView::reload);

    fitToScreen(parent ? parent->screen() : QGuiApplication::primaryScreen());
    if (!m_source) {
        showLoadFailure(u"The history is not kept in this session, so there is nothing to "
                        "show yet."_s);
    } else if (!m_link.id) {
        showLoadFailure(u"This link is not saved yet, so it has no history."_s);
    } else {
        m_loading = true;
        m_stack->setCurrentWidget(m_loadingView);
        load();
    }
}

HistoryView::~HistoryView() = default;

void HistoryView::fitToScreen(const QScreen* screen)
{
    const QSize wanted(980, 900);
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    // The window manager's frame is not known before the window is shown; the main window's,
    // already shown, is the same frame.
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const bool overShown = over && over->isVisible();
    QMargins frame;
    if (overShown && over->frameGeometry().contains(over->geometry())) {
        const QRect inner = over->geometry();
        const QRect outer = over->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // What does not fit scrolls: the page under the header is a scroll area.
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(320, 240));
    resize(size);
    // Over the main window where it is on this screen, else in the middle of the screen.
    QRect outer(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(overShown && available.intersects(over->frameGeometry())
                         ? over->frameGeometry().center()
                         : available.center());
    // Wholly on the screen, the title bar first where the window is taller than the room.
    outer.moveLeft(
        std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width())));
    outer.moveTop(
        std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height())));
    move(outer.topLeft());
}

void HistoryView::follow(ProbeOutcomes& outcomes)
{
    connect(&outcomes, &ProbeOutcomes::outcomeShown, this, &HistoryView::outcomeArrived);
}

bool HistoryView::refreshPending() const
{
    return m_refresh->isActive() || m_stale;
}

void HistoryView::outcomeArrived(const ProbeOutcome& outcome)
{
    if (!m_link.id || outcome.linkId != *m_link.id)
        return;
    scheduleRefresh();
}

void HistoryView::scheduleRefresh()
{
    if (!m_source || !m_link.id)
        return;
    // One read at a time: an outcome during a read has the next one follow it.
    if (m_loading) {
        m_stale = true;
        return;
    }
    if (m_refresh->isActive())
        return; // the read already waiting takes this outcome in too
    const auto since = m_readStarted.isValid() ? std::chrono::milliseconds(m_readStarted.elapsed())
                                               : refreshInterval;
    m_refresh->start(std::max(std::chrono::milliseconds(0), refreshInterval - since));
}

void HistoryView::reload()
{
    if (m_loading || !m_source || !m_link.id)
        return;
    m_loading = true;
    m_refresh->stop(); // this read takes in what the waiting one would have
    load();
}

void HistoryView::load()
{
    m_readStarted.start();
    m_stale = false;
    // The read starts at once and runs while the window is shown. Its result is bound to
    // the view through a watcher it owns (a view closed before the figures arrive never hears
    // of them) and always comes on a later turn of the loop: a source that answers at once
    // would otherwise answer inside the constructor, before the opener could connect to
    // loaded(). (A continuation with the view as context, then(this, ...), crashed the window
    // on Qt 6.4 once it read every second: its promise was already spent when it ran.)
    auto* watcher = new QFutureWatcher<LinkHistory>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        take(watcher->future());
    });
    watcher->setFuture(m_source->linkHistory(*m_link.id));
}

void HistoryView::take(QFuture<LinkHistory> done)
{
    try {
        if (done.resultCount() == 0)
            showLoadFailure(u"The history could not be read."_s);
        else
            showHistory(done.takeResult());
    } catch (const std::exception& e) {
        showLoadFailure(u"The history could not be read: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        showLoadFailure(u"The history could not be read."_s);
    }
    if (m_stale) {
        m_stale = false;
        scheduleRefresh();
    }
}

void HistoryView::showLoadFailure(const QString& reason)
{
    m_loading = false;
    LinkHistory empty;
    empty.linkId = m_link.id.value_or(0);
    empty.nowUtc = QDateTime::currentDateTimeUtc();
    empty.unavailableReason = reason;
    showHistory(std::move(empty));
    m_exportCsv->setEnabled(false);
}

void HistoryView::showHistory(LinkHistory&& figures)
{
    m_loading = false;
    m_history = std::move(figures);
    const LinkHistory& history = *m_history;
    showReason(history.recordingOff
                   ? u"History recording is off, so nothing of this link's checks is kept. "
                     u"Turn on \u201cRecord history\u201d in Settings (Ctrl+,) to record "
                     u"from now on."_s
                   : history.unavailableReason);
    m_uptime24h->setText(history::uptimeText(history.uptime24h));
    m_uptime7d->setText(history::uptimeText(history.uptime7d));
    m_uptime30d->setText(history::uptimeText(history.uptime30d));
    for (QLabel* figure : {m_uptime24h, m_uptime7d, m_uptime30d}) {
        QPalette p = figure->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(colors::grey900));
        figure->setPalette(p);
    }
    const auto tint = [](QLabel* figure, std::optional<double> uptime) {
        if (!uptime)
            return;
        QPalette p = figure->palette();
        p.setColor(QPalette::WindowText,
                   QColor::fromRgba(*uptime >= 0.99 ? colors::green : colors::red));
        figure->setPalette(p);
    };
    tint(m_uptime24h, history.uptime24h);
    tint(m_uptime7d, history.uptime7d);
    tint(m_uptime30d, history.uptime30d);
    // A link added a few minutes ago would be a sliver at the right edge of a day: its
    // history opens on the hour, probe by probe, until the user picks a range.
    if (!m_rangeChosen) {
        const Range fitting = youngerThanAnHour(history) ? Range::lastHour : Range::last24Hours;
        m_range = fitting;
        if (QAbstractButton* button = m_rangeButtons->button(int(fitting)))
            button->setChecked(true);
    }
    showChart();
    showLastProbe();
    showIncidents();
    m_exportCsv->setEnabled(!m_exporting && !history.recordingOff);
    m_stack->setCurrentIndex(1);
    Q_EMIT loaded();
}

bool HistoryView::youngerThanAnHour(const LinkHistory& history)
{
    if (history.lastHour.empty())
        return false;
    const QDateTime hourAgo = history.nowUtc.addSecs(-3600);
    if (!history.last24hByMinute.empty() && history.last24hByMinute.front().startUtc < hourAgo)
        return false;
    // An hour's summary starts at the top of its hour, up to an hour before its first probe.
    return history.last30dByHour.empty() ||
           history.last30dByHour.front().startUtc >= hourAgo.addSecs(-3600);
}

void HistoryView::showReason(const QString& reason)
{
    QWidget* holder = findChild<QWidget*>(u"unavailableHolder"_s);
    if (reason.isEmpty()) {
        holder->hide();
        return;
    }
    // A reason quotes a path or a system message; a very long one shows its start here and
    // the rest in the tool tip, so the word-wrapped label never lays out a huge text.
    const bool cut = reason.size() > bannerCharacters;
    m_reason->setText(cut ? reason.left(bannerCharacters) + u'\u2026' : reason);
    m_reason->setToolTip(cut ? wrappedToolTip(reason) : QString());
    holder->show();
}

void HistoryView::showMessage(const QString& text, bool error)
{
    m_message->setText(text);
    m_message->setColor(QColor::fromRgba(error ? colors::red : colors::green));
    m_message->setVisible(!text.isEmpty());
}

void HistoryView::setRange(Range range)
{
    m_range = range;
    if (QAbstractButton* button = m_rangeButtons->button(int(range)))
        button->setChecked(true);
    showChart();
}

void HistoryView::showChart()
{
    if (!m_history)
        return;
    const bool drawn = m_chart->draw(m_range, *m_history);
    m_chartEmpty->setVisible(!drawn);
}

void HistoryView::showLastProbe()
{
    const std::optional<HistoryProbe>& last = m_history->lastProbe;
    if (!last) {
        m_lastProbeSummary->setText(u"No probe recorded yet."_s);
        m_phaseBar->setPhases({}, false);
        return;
    }
    QStringList parts;
    parts << localTime(last->startedAtUtc);
    if (last->httpStatus > 0)
        parts << u"HTTP "_s + QString::number(last->httpStatus);
    parts << (last->ok ? u"succeeded"_s : u"failed"_s);
    if (last->phases.totalUs >= 0)
        parts << history::millisecondsText(last->phases.totalUs);
    if (last->bodyBytes >= 0)
        parts << QLocale().toString(last->bodyBytes) + u" bytes"_s;
    m_lastProbeSummary->setText(parts.join(u"  \u00B7  "_s));
    m_phaseBar->setPhases(last->phases, !last->ok);
}

void HistoryView::showIncidents()
{
    // Read again while open: the incident the user is reading stays selected, and its text
    // (and where it is scrolled to) stays as it is.
    QDateTime selectedStart;
    if (const QList<QTreeWidgetItem*> selected = m_incidents->selectedItems(); !selected.isEmpty())
        selectedStart = selected.first()->data(0, Qt::UserRole + 1).toDateTime();
    {
        const QSignalBlocker quiet(m_incidents);
        m_incidents->clear();
    }
    const std::vector<HistoryIncident>& incidents = m_history->incidents;
    m_noIncidents->setVisible(incidents.empty());
    m_incidents->setVisible(!incidents.empty());
    m_incidentText->setVisible(!incidents.empty());
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(incidents.size()));
    for (std::size_t i = 0; i < incidents.size(); ++i) {
        const HistoryIncident& incident = incidents[i];
        const bool ongoing = !incident.endUtc.isValid();
        const QDateTime end = ongoing ? m_history->nowUtc : incident.endUtc;
        auto* item = new QTreeWidgetItem;
        item->setText(0, localTime(incident.startUtc));
        item->setText(1, ongoing ? u"ongoing"_s : localTime(incident.endUtc));
        item->setText(2, history::durationText(incident.startUtc.secsTo(end)));
        item->setText(3, oneLine(incident.firstFailureText));
        item->setData(0, Qt::UserRole, qulonglong(i));
        item->setData(0, Qt::UserRole + 1, incident.startUtc);
        if (ongoing)
            item->setForeground(1, QColor::fromRgba(colors::red));
        items.append(item);
    }
    m_incidents->addTopLevelItems(items);
    QTreeWidgetItem* reselect = nullptr;
    for (QTreeWidgetItem* item : std::as_const(items)) {
        if (selectedStart.isValid() &&
            item->data(0, Qt::UserRole + 1).toDateTime() == selectedStart)
            reselect = item;
    }
    if (reselect)
        m_incidents->setCurrentItem(reselect); // shows its text, unless it is shown already
    else
        m_incidentText->clear();
    // As tall as its rows, up to six; a longer list scrolls.
    const int rowHeight = std::max(m_incidents->sizeHintForRow(0), 18);
    const int rows = std::clamp(int(items.size()), 1, 6);
    m_incidents->setFixedHeight(m_incidents->header()->sizeHint().height() + rows * rowHeight +
                                2 * m_incidents->frameWidth() + 4);
}

void HistoryView::showIncidentText()
{
    const QList<QTreeWidgetItem*> selected = m_incidents->selectedItems();
    if (selected.isEmpty() || !m_history) {
        m_incidentText->clear();
        return;
    }
    const std::size_t index = selected.first()->data(0, Qt::UserRole).toULongLong();
    if (index < m_history->incidents.size() &&
        m_incidentText->toPlainText() != m_history->incidents[index].firstFailureText)
        m_incidentText->setPlainText(m_history->incidents[index].firstFailureText);
}

void HistoryView::setChecksInfo(const QString& text)
{
    m_checksInfo->setText(text);
    m_checksInfo->setVisible(!text.isEmpty());
}

void HistoryView::setSlowAboveMs(std::optional<qint64> ms)
{
    m_chart->setSlowAboveMs(ms);
    showChart();
}

void HistoryView::setCurlHeaders(const QList<QPair<QString, QString>>& headers,
                                 const QList<QPair<QString, QString>>& revealed)
{
    m_curlHeaders = headers;
    m_curlRevealed = revealed;
    if (revealed.isEmpty() || revealed == headers || m_copyCurl->menu())
        return;
    auto* menu = new QMenu(m_copyCurl);
    QAction* reveal = menu->addAction(u"Copy with the secrets shown"_s);
    reveal->setObjectName(u"copyCurlRevealAction"_s);
    connect(reveal, &QAction::triggered, this, [this] {
        copyCurlWith(m_curlRevealed);
        showMessage(u"The curl command is on the clipboard, with the secrets in it."_s, false);
    });
    m_copyCurl->setMenu(menu);
    m_copyCurl->setPopupMode(QToolButton::MenuButtonPopup);
}

void HistoryView::copyCurl()
{
    copyCurlWith(m_curlHeaders);
    showMessage(u"The curl command is on the clipboard."_s, false);
}

void HistoryView::copyCurlWith(const QList<QPair<QString, QString>>& curlHeaders)
{
    std::optional<QString> command = history::curlCommand(m_link);
    if (!command)
        return;
    // The link's own headers go before the address, each one quoted word.
    QString headers;
    for (const auto& [name, value] : curlHeaders) {
        const QString line =
            value.isEmpty() ? QString(name + u';') : QString(name + u": "_s + value);
        const auto quoted = history::nativeShell() == history::Shell::PowerShell
                                ? history::powerShellQuote(line)
                                : history::shellQuote(line);
        if (quoted)
            headers += u" -H "_s + *quoted;
    }
    if (const qsizetype at = command->lastIndexOf(u" --url "_s); at >= 0 && !headers.isEmpty())
        command->insert(at, headers);
    // A link's own Accept goes out in place of ours, as the probe sends it.
    for (const auto& header : curlHeaders) {
        if (header.first.compare(u"accept"_s, Qt::CaseInsensitive) == 0) {
            command->replace(u" -H 'Accept: */*'"_s, QString());
            break;
        }
    }
    QGuiApplication::clipboard()->setText(*command);
}

void HistoryView::exportCsv()
{
    if (!m_history || m_exporting)
        return;
    QString base = m_link.nama.value_or(QString()).left(60);
    // A file name from the link's name, without characters that a file system refuses.
    static const QRegularExpression unsafe(u"[^A-Za-z0-9._ -]+"_s);
    base.replace(unsafe, u"_"_s);
    base = base.trimmed();
    if (base.isEmpty())
        base = u"link"_s;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto* dialog = new QFileDialog(this, u"Export CSV"_s, folder + u'/' + base + u"-history.csv"_s,
                                   u"CSV files (*.csv);;All files (*)"_s);
    dialog->setObjectName(u"exportDialog"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(u"csv"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &HistoryView::exportCsvTo);
    dialog->open();
}

void HistoryView::exportCsvTo(const QString& path)
{
    if (!m_history || m_exporting || path.isEmpty() || !m_source || !m_link.id)
        return;
    m_exporting = true;
    m_exportCsv->setEnabled(false);
    showMessage(u"Writing "_s + path + u"\u2026"_s, false);
    // The source reads the link's whole record and writes it off the user-interface thread;
    // the view only hears how it went.
    const auto finish = [this, path](const QString& error) {
        m_exporting = false;
        m_exportCsv->setEnabled(m_history.has_value());
        if (error.isEmpty())
            showMessage(u"Saved to "_s + path, false);
        else
            showMessage(u"Not saved. "_s + error, true);
        Q_EMIT exportFinished(error);
    };
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [finish, watcher] {
        watcher->deleteLater();
        const QFuture<QString> done = watcher->future();
        if (done.isCanceled() && done.resultCount() == 0)
            finish(u"The export was stopped."_s);
        else
            finish(done.resultCount() > 0 ? done.result() : u"The export did not finish."_s);
    });
    watcher->setFuture(m_source->exportCsv(*m_link.id, path));
}

} // namespace tessarly
