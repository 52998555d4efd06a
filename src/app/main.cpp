#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/Tessarly.h"
#include "probe/HttpEngine.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    tessarly::HttpEngine::preferLeanEventLoop();
    QApplication app(argc, argv);
    tessarly::quitOnTerminationSignals(app);

    // One window per database file: a second launch brings the running one to the front.
    tessarly::SingleInstance instance(tessarly::Tessarly::instanceKey());
    if (!instance.claim())
        return 0;

    tessarly::Tessarly tessarly(app);
    QObject::connect(&instance, &tessarly::SingleInstance::activationRequested, &app,
                     [&tessarly] { tessarly.bringToFront(); });
    tessarly.show();
    return QApplication::exec();
}
