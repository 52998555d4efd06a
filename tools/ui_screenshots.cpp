// Pictures of the Home page for review: a waiting, a pending and a running card, and the
// error dialog open over the page. Probes are scripted so the three states are stable.
// Usage: ui_screenshots <output folder> [long text length]   (offscreen grabs; under xvfb-run it
// also takes a whole-screen picture with ImageMagick's import, when that is installed).

#include "bloc/DataBloc.h"
#include "LinkFixture.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/ErrorDialog.h"
#include "monitoring/HomePage.h"
#include "monitoring/StatusLine.h"
#include "probe/HttpEngine.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPromise>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::idle;
using tessarly::test::LinkFixture;
using tessarly::test::waitUntil;

namespace {

const QString failureText = u"({\n  \"error\": \"missing\",\n  \"detail\": {\n    \"path\": "
                            u"\"/v1/orders/42\",\n    \"status\": 404\n  }\n})"_s;

/// Length of the long text: the second argument, 200,000 characters by default.
qsizetype hugeChars(int argc, char** argv)
{
    return argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : 200'000;
}

} // namespace

int main(int argc, char** argv)
{
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    QApplication app(argc, argv);
    DbHelper storage; // the application's one storage, which the loader borrows
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    const QList<std::pair<QString, QString>> links = {
        {u"Payment gateway"_s, u"https://pay.example.com/health"_s},
        {u"Orders API"_s, u"https://api.example.com/v1/orders/42"_s},
        {u"Inventory sync"_s, u"https://inventory.example.com/status"_s},
    };
    for (const auto& [name, url] : links) {
        tessarly::test::waitFor(
            storage.createApi(LinkFixture(name).url(url).time(u"30"_s).errorDuration(u"20"_s)),
            10000);
    }

    // Newest first: inventory (running), orders (pending), payment (waiting).
    std::vector<std::unique_ptr<QPromise<ProbeResult>>> pending;
    const auto probeFor = [&](const ApiData& link) -> ProbeFunction {
        return [&pending, name = link.nama.value_or(QString())](const ApiData&) {
            auto promise = std::make_unique<QPromise<ProbeResult>>();
            promise->start();
            QFuture<ProbeResult> future = promise->future();
            if (name == u"Payment gateway"_s) {
                promise->addResult(ProbeResult{true, 200, QString()});
                promise->finish();
            } else if (name == u"Orders API"_s) {
                promise->addResult(ProbeResult{false, 404, failureText});
                promise->finish();
            }
            pending.push_back(std::move(promise)); // Inventory never answers
            return future;
        };
    };

    DataBloc bloc(storage);
    QWidget window;
    window.setWindowTitle(u"Tessarly"_s);
    window.resize(1100, 560);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    HttpEngine engine; // the page's default cards'; these show scripted probes
    auto* page = new HomePage(&bloc, ProbeServices{Clock::system(), engine});
    page->setCardFactory([&](const ApiData& link) {
        return new ApiDataWidget(new LinkCycle(link, probeFor(link), Clock::system()));
    });
    layout->addWidget(page);
    window.show();
    if (!waitUntil([&] { return page->cards().size() == 3; }, 10000)) {
        std::printf("cards did not arrive\n");
        return 1;
    }
    idle(4500); // let the countdowns run a little so the arcs are partly gone

    const QString homePng = out + u"/home.png"_s;
    window.grab().save(homePng);
    std::printf("%s\n", qPrintable(homePng));

    ApiDataWidget* failed = page->cards().at(1);
    auto* line = failed->findChild<StatusLine*>(u"statusLine"_s);
    Q_EMIT line->activated();
    ErrorDialog* dialog = failed->errorDialog();
    idle(500);
    const QString dialogPng = out + u"/dialog.png"_s;
    dialog->grab().save(dialogPng);
    std::printf("%s\n", qPrintable(dialogPng));

    // The dialog on its own, for three kinds of failure text: a one-line text, an indented
    // JSON body and a long body (what a 500 with a large page gives).
    QString huge;
    for (int i = 0; huge.size() < hugeChars(argc, argv); ++i)
        huge += u"line %1: the upstream service answered with an internal error page "_s.arg(i);
    const QList<std::pair<QString, QString>> texts = {
        {u"dialog-short"_s, u"The connection errored: Connection refused"_s},
        {u"dialog-json"_s, failureText},
        {u"dialog-huge"_s, huge},
    };
    for (const auto& [name, text] : texts) {
        QElapsedTimer opened;
        opened.start();
        auto* alone = new ErrorDialog(text, &window);
        alone->open();
        idle(300);
        const QString png = out + u"/"_s + name + u".png"_s;
        alone->grab().save(png);
        std::printf("%s (%lld ms to open and settle)\n", qPrintable(png),
                    static_cast<long long>(opened.elapsed()));
        alone->close();
    }

    if (QGuiApplication::platformName() == u"xcb"_s) {
        const QString screenPng = out + u"/screen-with-dialog.png"_s;
        QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, screenPng});
        std::printf("%s\n", qPrintable(screenPng));
    }
    return 0;
}
