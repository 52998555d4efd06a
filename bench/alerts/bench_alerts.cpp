// Prints the alert engine's cost per observation with N links (default 500): every link
// answers, then a quarter of them fail long enough to go down and recover, with takeDue()
// called after each observation as the owner's timer would. Figures only; nothing asserted.
// With "refusing", every link sits on one host that refuses connections throughout (the
// case where the offline guess looks at every link on each outcome).
//   bench_alerts [links] [rounds] [refusing]
#include "alerts/AlertEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace tessarly;
using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int links = args.size() > 1 ? qBound(1, args.at(1).toInt(), 1'000'000) : 500;
    const int rounds = args.size() > 2 ? qBound(1, args.at(2).toInt(), 100'000) : 200;
    const bool refusing = args.size() > 3 && args.at(3) == u"refusing";

    std::vector<LinkObservation> observations(links);
    for (int i = 0; i < links; ++i) {
        observations[i].linkId = i;
        observations[i].name = u"Link %1"_s.arg(i);
        observations[i].url = u"https://host%1.example/health"_s.arg(refusing ? 0 : i % 50);
    }
    AlertEngine engine;
    QDateTime utc = QDateTime::currentDateTimeUtc();
    qint64 ns = 0;
    qint64 sent = 0;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < rounds; ++round) {
        // Rounds 10-19 of every 40: a quarter of the links fail (one in 8 with refused
        // connections), then recover.
        const bool failing = round % 40 >= 10 && round % 40 < 20;
        for (LinkObservation& o : observations) {
            ns += 1'000'000; // 1 ms between outcomes
            utc = utc.addMSecs(1);
            o.ok = !refusing && !(failing && o.linkId % 4 == 0);
            o.connectionError = !o.ok && (refusing || o.linkId % 8 == 0);
            o.failureText = o.ok                ? QString()
                            : o.connectionError ? u"The connection errored: Connection refused"_s
                                                : u"Status code 503"_s;
            o.atNs = ns;
            o.atUtc = utc;
            engine.observe(o);
            sent += static_cast<qint64>(engine.takeDue({ns, utc}).size());
        }
    }
    const qint64 elapsedNs = timer.nsecsElapsed();
    const qint64 total = qint64(links) * rounds;
    std::printf("bench_alerts%s: %d links x %d rounds = %lld observations in %.1f ms: "
                "%.0f ns per observation (observe + takeDue), %lld alerts made\n",
                refusing ? " (all refusing, one host)" : "", links, rounds,
                static_cast<long long>(total), elapsedNs / 1e6, double(elapsedNs) / double(total),
                static_cast<long long>(sent));
    return 0;
}
