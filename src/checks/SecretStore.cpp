#include "checks/SecretStore.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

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

// On Linux QtKeychain reaches the Secret Service through libsecret, whose answers arrive as
// callbacks on GLib's default main context. The window runs Qt's plain Unix event loop
// (HttpEngine::preferLeanEventLoop), which never turns that context: a job would then wait
// forever without sending a single call to the keyring. While a job runs on such a loop,
// the store turns GLib's context itself, every 15 ms. GLib is already in the process
// (QtKeychain links it); its function is looked up rather than linked, so the build needs no
// GLib headers, and where there is no GLib (Windows, macOS) nothing is turned.
using ContextIteration = int (*)(void* context, int mayBlock);

ContextIteration glibIteration()
{
#ifdef Q_OS_UNIX
    static const auto found =
        reinterpret_cast<ContextIteration>(dlsym(RTLD_DEFAULT, "g_main_context_iteration"));
    return found;
#else
    return nullptr;
#endif
}

bool loopTurnsGlib()
{
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Qt's GLib loop (and the platform plugins' kinds of it) turns the default context.
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

} // namespace

/// Turns GLib's default main context while keyring jobs run on a loop that does not.
class KeychainSecretStore::GlibPump
{
public:
    explicit GlibPump(QObject* owner)
    {
        m_timer.setInterval(pumpIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, owner, [this] { turn(); });
    }

    void jobStarted()
    {
        ++m_running;
        if (!m_timer.isActive() && glibIteration() && !loopTurnsGlib())
            m_timer.start();
    }
    void jobEnded()
    {
        if (m_running > 0)
            --m_running;
        if (m_running == 0)
            m_timer.stop();
    }

private:
    static constexpr int pumpIntervalMs = 15;
    // Every ready source, but never waiting: the Qt loop goes on at once.
    static void turn()
    {
        const ContextIteration iterate = glibIteration();
        for (int i = 0; i < maxTurnsAtOnce && iterate(nullptr, 0); ++i) {
        }
    }
    static constexpr int maxTurnsAtOnce = 64;

    QTimer m_timer;
    int m_running = 0;
};

namespace {

// Starts `job` (owned by the keyring library until it finishes) and hands its end to `then`
// while `context` lives; `pump` counts it until it ends, whether `context` lives or not.
template <typename JobType, typename Then>
void run(JobType* job, QObject* store, KeychainSecretStore::GlibPump& pump, QObject* context,
         Then then)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, store, [&pump] { pump.jobEnded(); });
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [then = std::move(then)](QKeychain::Job* finished) {
                         then(*static_cast<JobType*>(finished));
                     });
    pump.jobStarted();
    job->start();
}

} // namespace

SecretStore::~SecretStore() = default;

QString SecretStore::newRef()
{
    return u"header-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

KeychainSecretStore::KeychainSecretStore(QObject* parent)
    : SecretStore(parent), m_pump(std::make_unique<GlibPump>(this))
{}

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::write(const QString& ref, const QString& secret, QObject* context,
                                Done done)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(ref);
    job->setTextData(secret);
    run(job, this, *m_pump, context,
        [done = std::move(done)](const QKeychain::WritePasswordJob& j) {
            done(j.error() == QKeychain::NoError ? QString() : keyringError(j));
        });
}

void KeychainSecretStore::read(const QString& ref, QObject* context, Read done)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(ref);
    run(job, this, *m_pump, context, [done = std::move(done)](const QKeychain::ReadPasswordJob& j) {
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
    run(job, this, *m_pump, context,
        [done = std::move(done)](const QKeychain::DeletePasswordJob& j) {
            const bool gone =
                j.error() == QKeychain::NoError || j.error() == QKeychain::EntryNotFound;
            done(gone ? QString() : keyringError(j));
        });
}

} // namespace tessarly::checks
