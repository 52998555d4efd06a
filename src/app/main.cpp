#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/Tessarly.h"
#include "app/TransferCommand.h"
#include "probe/HttpEngine.h"
#include "storage/DbHelper.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {
constexpr int startAnyway = 1;

// Every running probe holds a socket, and with thousands of links a second that passes the
// usual soft limit of 1024 open files. The soft limit is raised as far as the hard limit
// allows (at most 65,536: enough for any number of links this program watches at once, and
// no program it starts inherits a huge one).
void raiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    constexpr rlim_t wanted = 65'536;
    const rlim_t target =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        limit.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}
} // namespace

int main(int argc, char* argv[])
{
    // --import and --export work on the database file without a window, whether or not one
    // runs (see TransferCommand.h).
    if (const auto exitCode = tessarly::runTransferCommand(argc, argv))
        return *exitCode;
    raiseOpenFileLimit();
    tessarly::HttpEngine::preferLeanEventLoop();
    QApplication app(argc, argv);
    tessarly::quitOnTerminationSignals(app);

    // One window per database file: a second launch brings the running one to the front.
    // The storage only locates its file here; the window's first load opens it.
    auto storage = std::make_unique<tessarly::DbHelper>();
    using tessarly::SingleInstance;
    SingleInstance instance(tessarly::Tessarly::instanceKey(*storage));
    if (instance.serverName().isEmpty())
        std::fputs("Tessarly: no private runtime folder, so a second launch opens a second "
                   "window\n",
                   stderr);
    switch (instance.claim()) {
    case SingleInstance::Claim::Primary:
        break;
    case SingleInstance::Claim::Deferred:
        return 0;
    case SingleInstance::Claim::NotAnswering:
        // Never end silently: the user would see nothing at all.
        std::fprintf(stderr, "Tessarly seems to be running already, but it does not answer (%s)\n",
                     qPrintable(instance.serverName()));
        std::fflush(stderr);
        // The question runs inside the event loop, so an end request (SIGTERM, logout) closes
        // it as it would close the window; before exec() such a request would go unheard.
        // Closing the box is not the last window closing: the answer decides.
        app.setQuitOnLastWindowClosed(false);
        QTimer::singleShot(0, &app, [] {
            QCoreApplication::exit(SingleInstance::askStartAnyway() ? startAnyway : 0);
        });
        if (QApplication::exec() != startAnyway)
            return 0;
        app.setQuitOnLastWindowClosed(true);
        instance.takeOver();
        break;
    }

    tessarly::Tessarly tessarly(app, std::move(storage));
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
                     [&tessarly] { tessarly.bringToFront(); });
    tessarly.show();
    return QApplication::exec();
}
