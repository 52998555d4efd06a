/*
 * Hands an import's secret header values to the secret store one by one, then writes the links'
 * checks to the checks store and reports the problems through a future. The shared Pending lives
 * on through the write callbacks and counts those still out; the last answer, or the starting call
 * itself when there was nothing to write, runs finish().
 */
#include "app/ImportedChecks.h"

#include "checks/ChecksStore.h"
#include "checks/SecretStore.h"

#include <QPointer>
#include <QPromise>
#include <QStringList>

#include <memory>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

struct Pending
{
    QPromise<QString> promise;
    QList<std::pair<qint64, checks::LinkChecks>> links;
    QStringList problems;
    int waiting = 0;
};

void finish(checks::ChecksStore& store, Pending& p)
{
    for (auto& [id, c] : p.links) {
        if (const QString error = store.set(id, c); !error.isEmpty())
            p.problems << u"link %1: its checks could not be kept: %2"_s.arg(id).arg(error);
    }
    p.promise.addResult(p.problems.join(u'\n'));
    p.promise.finish();
}

} // namespace

QFuture<QString> storeImportedChecks(checks::ChecksStore& store, checks::SecretStore& secrets,
                                     QObject* context, const transfer::ImportPlan& plan,
                                     const QList<ApiData>& stored)
{
    auto p = std::make_shared<Pending>();
    QFuture<QString> future = p->promise.future();
    p->promise.start();
    // Rows pair by position: with 3 planned and 2 stored the third is left out, as is a row
    // without checks or without an id.
    for (qsizetype i = 0; i < plan.added.size() && i < stored.size(); ++i) {
        if (plan.added.at(i).checks.isEmpty() || !stored.at(i).id)
            continue;
        p->links.push_back({*stored.at(i).id, plan.added.at(i).checks});
    }
    // The store can go while writes are out, so the callbacks test this pointer before using it.
    QPointer<checks::ChecksStore> alive(&store);
    for (qsizetype l = 0; l < p->links.size(); ++l) {
        for (qsizetype h = 0; h < p->links[l].second.headers.size(); ++h) {
            checks::HeaderSetting& header = p->links[l].second.headers[h];
            header.secretRef.clear();
            if (!header.secret || header.value.isEmpty())
                continue;
            header.secretRef = checks::SecretStore::newRef();
            ++p->waiting;
            secrets.write(header.secretRef, header.value, context,
                          [p, alive, l, h](const QString& error) {
                              // The callback finds its header by position, so neither list may be
                              // reordered or resized while writes are out.
                              checks::HeaderSetting& written = p->links[l].second.headers[h];
                              if (!error.isEmpty()) {
                                  p->problems << u"link %1: the secret of header %2 could not be "
                                                 "kept: %3"_s.arg(p->links[l].first)
                                                     .arg(written.name, error);
                                  written.secretRef.clear();
                              }
                              // Cleared after a failure too, and before finish(), so that a value
                              // handed to the secret store is not also passed to the checks store.
                              written.value.clear();
                              if (--p->waiting == 0 && alive)
                                  finish(*alive, *p);
                          });
        }
    }
    if (p->waiting == 0)
        finish(store, *p);
    return future;
}

} // namespace tessarly
