#pragma once

class QCoreApplication;

namespace tessarly {

/// Makes SIGTERM, SIGINT and SIGHUP (on Windows: console close and Ctrl+C) end the event
/// loop like closing the window does, so the same orderly shutdown runs.
void quitOnTerminationSignals(QCoreApplication& app);

} // namespace tessarly
