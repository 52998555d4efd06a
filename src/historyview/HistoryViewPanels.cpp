// The history window's sections, built top to bottom as the user reads them: the header with
// its actions, the panel that says why the history is not kept, and the column of figures
// (uptime, response time, the last probe, the incidents). What they show is HistoryView.cpp's.

#include "historyview/HistoryView.h"

#include "history/CurlCommand.h"
#include "historyview/HistoryChart.h"
#include "historyview/HistoryLook.h"
#include "historyview/PhaseBar.h"
#include "views/ElidedLabel.h"
#include "views/LoadingWidget.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QAction>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <tuple>

using namespace Qt::StringLiterals;

namespace tessarly {

using historyview::Panel;
using historyview::panelLayout;
using historyview::pixelFont;
using historyview::textLabel;

namespace {

// Material Icons code points only this window uses.
constexpr char16_t iconCopy = 0xE14D;     // content_copy
constexpr char16_t iconDownload = 0xE2C4; // file_download

} // namespace

// Fills m_checksInfo, m_copyCurl and m_exportCsv, so it has to run before anything that writes to
// them. It reads m_link for the address and the curl check, so the link must be set by then.
// `shownName` is used for the title alone; the address comes from the link.
void HistoryView::makeHeader(QVBoxLayout* outer, const QString& shownName)
{
    // Header: the link's name and address, and the two actions.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(28, 20, 24, 8);
    headerRow->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new ElidedLabel(shownName, header);
    title->setObjectName(u"historyTitle"_s);
    title->setFont(pixelFont(20, QFont::DemiBold));
    title->setColor(QColor::fromRgba(colors::grey900));
    // A link without a url gives an empty address line instead of failing on the empty optional.
    auto* address = new ElidedLabel(m_link.url.value_or(QString()), header);
    address->setObjectName(u"historyAddress"_s);
    address->setFont(pixelFont(13));
    address->setColor(QColor::fromRgba(colors::grey700));
    titles->addWidget(title);
    titles->addWidget(address);
    m_checksInfo = new QLabel(header);
    m_checksInfo->setObjectName(u"historyChecksInfo"_s);
    // QLabel guesses by default whether a text is rich text. Plain text has anything that looks
    // like markup shown as it was written.
    m_checksInfo->setTextFormat(Qt::PlainText);
    m_checksInfo->setWordWrap(true);
    m_checksInfo->setFont(pixelFont(13));
    m_checksInfo->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey700)));
    // A hidden widget takes no room in its layout, so the titles stay compact until there is a
    // line to show.
    m_checksInfo->hide();
    titles->addWidget(m_checksInfo);
    // The stretch of 1 hands the spare width to the titles, while the buttons added later with 0
    // keep their own size. A long name or address therefore gives way before the buttons do.
    headerRow->addLayout(titles, 1);

    // Both actions get their look from this one lambda. It captures the header pointer by value
    // and makes the header the parent of each button, which then lives as long as the header does.
    const auto actionButton = [header](const QString& objectName, const QString& text,
                                       char16_t icon) {
        auto* button = new QToolButton(header);
        button->setObjectName(objectName);
        button->setText(text);
        button->setIcon(materialIcon(icon, QColor::fromRgba(colors::primary), 20));
        button->setIconSize({20, 20});
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFont(pixelFont(14, QFont::Medium));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, QColor::fromRgba(colors::primary));
        button->setPalette(p);
        return button;
    };
    m_copyCurl = actionButton(u"copyCurlButton"_s, u"Copy as curl"_s, iconCopy);
    m_exportCsv = actionButton(u"exportCsvButton"_s, u"Export CSV\u2026"_s, iconDownload);
    m_exportCsv->setEnabled(false); // until the record has arrived
    connect(m_copyCurl, &QToolButton::clicked, this, &HistoryView::copyCurl);
    connect(m_exportCsv, &QToolButton::clicked, this, &HistoryView::exportCsv);
    // The test is made once, while the window is built, with the link the view was given. An empty
    // result from curlCommand() leaves the button in place but disabled, with the tooltip giving
    // the reason.
    if (!history::curlCommand(m_link)) {
        m_copyCurl->setEnabled(false);
        m_copyCurl->setToolTip(u"This address holds a NUL character, which no command line "
                               "can carry."_s);
    }
    // Aligned to the top, the buttons stay level with the title when the checks line wraps and
    // makes the header taller.
    headerRow->addWidget(m_copyCurl, 0, Qt::AlignTop);
    headerRow->addWidget(m_exportCsv, 0, Qt::AlignTop);
    outer->addWidget(header);
}

// Builds the panel empty and hidden; m_reason is the one member kept from it. The text goes into
// that label, and showing the panel means showing the holder around it.
void HistoryView::makeReasonPanel(QVBoxLayout* outer)
{
    // Why the history is not (fully) kept, above the figures.
    auto* reasonPanel = new Panel(this, colors::warningFill, colors::warningOutline);
    reasonPanel->setObjectName(u"unavailablePanel"_s);
    auto* reasonRow = new QHBoxLayout(reasonPanel);
    reasonRow->setContentsMargins(14, 10, 14, 10);
    reasonRow->setSpacing(10);
    auto* reasonIcon = new QLabel(reasonPanel);
    reasonIcon->setPixmap(
        materialIcon(icons::warning, QColor::fromRgba(colors::orange600), 20).pixmap(20, 20));
    reasonRow->addWidget(reasonIcon, 0, Qt::AlignTop);
    m_reason = textLabel(QString(), 13, colors::warningText, reasonPanel);
    m_reason->setObjectName(u"unavailableReason"_s);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reasonRow->addWidget(m_reason, 1);
    // The holder carries the outer margins, so hiding it removes the panel and the space around it
    // together. Adding the panel to the holder's layout also moves the panel from this window to
    // the holder. No member points to the holder: it is reached as the parent of m_reason's
    // parent, or by its object name.
    auto* reasonHolder = new QWidget(this);
    auto* reasonMargins = new QVBoxLayout(reasonHolder);
    reasonMargins->setContentsMargins(24, 4, 24, 4);
    reasonMargins->addWidget(reasonPanel);
    reasonHolder->hide();
    reasonHolder->setObjectName(u"unavailableHolder"_s);
    outer->addWidget(reasonHolder);
}

// Creates m_content, the parent of the panels made by the four functions that take `column`, so it
// must run before them. They append to the returned layout in the order they are called, which is
// the order on screen.
QVBoxLayout* HistoryView::makeBody(QVBoxLayout* outer)
{
    // The figures, or the loading box while they are read.
    auto* body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    outer->addWidget(body, 1);

    m_loadingView = new QWidget(body);
    m_loadingView->setObjectName(u"historyLoading"_s);
    auto* loadingCentre = new QVBoxLayout(m_loadingView);
    loadingCentre->addWidget(new LoadingWidget(u"Memuat..."_s, m_loadingView), 0, Qt::AlignCenter);
    // The first widget put into a stacked layout becomes its current one, so adding the loading
    // box before the figures is what makes the window open on it.
    m_stack->addWidget(m_loadingView);

    auto* scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below makes the scroll area its owner. The
    // stack's page is the scroll area, not m_content, so switching to the figures means making the
    // scroll area current.
    m_content = new QWidget;
    m_content->setObjectName(u"historyContent"_s);
    m_content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(14);
    // The column layout is already installed here, as QScrollArea requires of a widget handed to
    // setWidget(). Panels added to the column later still count, since the area resizes its widget
    // along with the layout.
    scroll->setWidget(m_content);
    m_stack->addWidget(scroll);
    return column;
}

void HistoryView::makeUptimeRow(QVBoxLayout* column)
{
    // Uptime: three figures side by side.
    auto* uptimeRow = new QHBoxLayout;
    uptimeRow->setSpacing(14);
    // Makes one panel and returns its figure label, which the caller keeps in a member to fill in
    // later. The dash stands there until a value is set. Each panel gets a stretch of 1, so the
    // three share the row's width evenly.
    const auto uptimePanel = [this, uptimeRow](const QString& period, const QString& objectName) {
        auto* panel = new Panel(m_content);
        QVBoxLayout* layout = panelLayout(panel);
        layout->setSpacing(2);
        layout->addWidget(textLabel(u"Uptime, last "_s + period, 13, colors::grey700, panel));
        QLabel* figure = textLabel(u"\u2014"_s, 28, colors::grey900, panel, QFont::DemiBold);
        figure->setObjectName(objectName);
        layout->addWidget(figure);
        uptimeRow->addWidget(panel, 1);
        return figure;
    };
    m_uptime24h = uptimePanel(u"24 hours"_s, u"uptime24h"_s);
    m_uptime7d = uptimePanel(u"7 days"_s, u"uptime7d"_s);
    m_uptime30d = uptimePanel(u"30 days"_s, u"uptime30d"_s);
    column->addLayout(uptimeRow);
}

void HistoryView::makeResponseTimePanel(QVBoxLayout* column)
{
    // Response times with the range switch.
    auto* panel = new Panel(m_content);
    QVBoxLayout* layout = panelLayout(panel);
    auto* top = new QHBoxLayout;
    top->addWidget(textLabel(u"Response time"_s, 15, colors::grey900, panel, QFont::DemiBold), 1);
    // A button group is exclusive by default: checking one range unchecks the one before.
    m_rangeButtons = new QButtonGroup(this);
    const std::array<std::tuple<Range, QString, QString>, 3> ranges = {{
        {Range::lastHour, u"1 hour"_s, u"rangeHour"_s},
        {Range::last24Hours, u"24 hours"_s, u"rangeDay"_s},
        {Range::last30Days, u"30 days"_s, u"rangeMonth"_s},
    }};
    for (const auto& [range, text, objectName] : ranges) {
        auto* button = new QToolButton(panel);
        button->setObjectName(objectName);
        button->setText(text);
        button->setCheckable(true);
        // The checked button starts out in step with m_range. With its initial value, last24Hours,
        // the "24 hours" button is the one pressed.
        button->setChecked(range == m_range);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(pixelFont(13, QFont::Medium));
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, QColor::fromRgba(colors::grey700));
        p.setColor(QPalette::Button, QColor::fromRgba(colors::blue50));
        button->setPalette(p);
        // The range's own number serves as the button id and is cast back to a Range on a click.
        // Qt takes an id of -1 as a request to assign one itself, so no range may have that value.
        m_rangeButtons->addButton(button, int(range));
        top->addWidget(button);
    }
    // idClicked comes from a click and not from setChecked(), so checking a button in code does
    // not count as the user's choice. A click on the range already shown does count. The flag is
    // set before setRange(), so it already holds while the range changes.
    connect(m_rangeButtons, &QButtonGroup::idClicked, this, [this](int id) {
        m_rangeChosen = true;
        setRange(Range(id));
    });
    layout->addLayout(top);
    m_chart = new HistoryChart(panel);
    layout->addWidget(m_chart);
    m_chartEmpty = textLabel(u"No probe in this period."_s, 13, colors::grey, panel);
    m_chartEmpty->setObjectName(u"chartEmpty"_s);
    m_chartEmpty->setAlignment(Qt::AlignCenter);
    m_chartEmpty->hide();
    layout->addWidget(m_chartEmpty);
    column->addWidget(panel);
}

void HistoryView::makeLastProbePanel(QVBoxLayout* column)
{
    // The last probe's phases.
    auto* panel = new Panel(m_content);
    QVBoxLayout* layout = panelLayout(panel);
    auto* top = new QHBoxLayout;
    top->addWidget(textLabel(u"Last probe"_s, 15, colors::grey900, panel, QFont::DemiBold));
    m_lastProbeSummary = textLabel(QString(), 13, colors::grey700, panel);
    m_lastProbeSummary->setObjectName(u"lastProbeSummary"_s);
    // The summary takes all the width the heading leaves and sits at its right end. It is empty
    // until a probe is described.
    top->addWidget(m_lastProbeSummary, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(top);
    m_phaseBar = new PhaseBar(panel);
    layout->addWidget(m_phaseBar);
    column->addWidget(panel);
}

void HistoryView::makeIncidentsPanel(QVBoxLayout* column)
{
    // Incidents: the list, and the selected one's first failure text in full.
    auto* panel = new Panel(m_content);
    QVBoxLayout* layout = panelLayout(panel);
    layout->addWidget(textLabel(u"Incidents"_s, 15, colors::grey900, panel, QFont::DemiBold));
    m_noIncidents = textLabel(u"No confirmed down period."_s, 13, colors::grey, panel);
    m_noIncidents->setObjectName(u"noIncidents"_s);
    layout->addWidget(m_noIncidents);
    m_incidents = new QTreeWidget(panel);
    m_incidents->setObjectName(u"incidentList"_s);
    m_incidents->setColumnCount(4);
    m_incidents->setHeaderLabels({u"Start"_s, u"End"_s, u"Duration"_s, u"First failure"_s});
    m_incidents->setRootIsDecorated(false);
    // Lets the view measure one row and use that height for the whole list, which holds as long as
    // each row is a single line of the same font.
    m_incidents->setUniformRowHeights(true);
    m_incidents->setAllColumnsShowFocus(true);
    m_incidents->setSelectionMode(QAbstractItemView::SingleSelection);
    m_incidents->setTextElideMode(Qt::ElideRight);
    // Start, end and duration are as wide as their contents, and the failure text gets the rest.
    // What does not fit there is cut with an ellipsis, which is why the full text has a box of its
    // own below.
    m_incidents->header()->setStretchLastSection(true);
    m_incidents->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_incidents->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_incidents->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(m_incidents);
    m_incidentText = new QPlainTextEdit(panel);
    m_incidentText->setObjectName(u"incidentText"_s);
    m_incidentText->setReadOnly(true);
    // Set after setReadOnly(), which sets interaction flags of its own and would overwrite these.
    // The keyboard flag lets the text be selected and copied without a mouse.
    m_incidentText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                            Qt::TextSelectableByKeyboard);
    m_incidentText->setPlaceholderText(u"Select an incident to read its first failure."_s);
    m_incidentText->setMinimumHeight(120);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_incidentText->setFont(mono);
    layout->addWidget(m_incidentText);
    // The signal also comes when a selection is cleared, so showIncidentText() has to cope with no
    // incident being selected.
    connect(m_incidents, &QTreeWidget::itemSelectionChanged, this, &HistoryView::showIncidentText);
    column->addWidget(panel);
}

void HistoryView::addCloseKeys()
{
    // Esc and Ctrl+W (and the platform's own Close keys) close the window.
    auto* closeAction = new QAction(u"Close"_s, this);
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
        // The platform's list may hold Ctrl+W as well, and the same key twice on one action can
        // make Qt treat it as ambiguous and not trigger it. Where the platform lists Ctrl+F4 and
        // Ctrl+W, the result is Esc, Ctrl+W, Ctrl+F4.
        if (!closeKeys.contains(key))
            closeKeys.append(key);
    }
    closeAction->setShortcuts(closeKeys);
    // The keys work whichever child of the window has the focus, for example the incident list or
    // its text box.
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    // Being the action's parent is not enough: its shortcuts work once it has been added to a
    // widget.
    addAction(closeAction);
}

} // namespace tessarly
