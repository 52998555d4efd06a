#pragma once

#include "storage/ApiData.h"
#include "transfer/LinkImport.h"

#include <QFuture>
#include <QList>
#include <QString>

class QObject;

namespace tessarly {

namespace checks {
class ChecksStore;
class SecretStore;
} // namespace checks

/// Keeps the checks of links an import has just stored (`stored`, in the order of the plan's
/// rows): a secret value the file gave goes to the keyring under a new reference (the
/// placeholder of an export is no value: such a header waits for the user to type it), then
/// the checks go to the store. The future gives the problems in plain words, one a line
/// (empty: all kept); a link whose secret the keyring refused keeps its other checks. All
/// borrowed; answers come while `context` lives.
QFuture<QString> storeImportedChecks(checks::ChecksStore& store, checks::SecretStore& secrets,
                                     QObject* context, const transfer::ImportPlan& plan,
                                     const QList<ApiData>& stored);

} // namespace tessarly
