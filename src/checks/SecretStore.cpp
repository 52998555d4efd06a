#include "checks/SecretStore.h"

#include <QPointer>
#include <QUuid>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace tessarly::checks {

namespace {

const QString service = u"Tessarly"_s;

QString keyringError(const QKeychain::Job& job)
{
    if (job.error() == QKeychain::NoBackendAvailable)
        return u"no keyring answers on this desktop"_s;
    if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser)
        return u"the keyring refused access"_s;
    if (job.error() == QKeychain::EntryNotFound)
        return u"the keyring has no such secret"_s;
    const QString detail = job.errorString();
    return detail.isEmpty() ? u"the keyring failed"_s : u"the keyring failed: "_s + detail;
}

// Starts `job` (owned by the keyring library until it finishes) and hands its end to `then`
// while `context` lives.
template <typename JobType, typename Then> void run(JobType* job, QObject* context, Then then)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [then = std::move(then)](QKeychain::Job* finished) {
                         then(*static_cast<JobType*>(finished));
                     });
    job->start();
}

} // namespace

SecretStore::~SecretStore() = default;

QString SecretStore::newRef()
{
    return u"header-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

KeychainSecretStore::KeychainSecretStore(QObject* parent) : SecretStore(parent) {}

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::write(const QString& ref, const QString& secret, QObject* context,
                                Done done)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(ref);
    job->setTextData(secret);
    run(job, context, [done = std::move(done)](const QKeychain::WritePasswordJob& j) {
        done(j.error() == QKeychain::NoError ? QString() : keyringError(j));
    });
}

void KeychainSecretStore::read(const QString& ref, QObject* context, Read done)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(ref);
    run(job, context, [done = std::move(done)](const QKeychain::ReadPasswordJob& j) {
        if (j.error() == QKeychain::NoError)
            done(j.textData(), QString());
        else
            done(std::nullopt, keyringError(j));
    });
}

void KeychainSecretStore::remove(const QString& ref, QObject* context, Done done)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(ref);
    run(job, context, [done = std::move(done)](const QKeychain::DeletePasswordJob& j) {
        const bool gone = j.error() == QKeychain::NoError || j.error() == QKeychain::EntryNotFound;
        done(gone ? QString() : keyringError(j));
    });
}

} // namespace tessarly::checks
