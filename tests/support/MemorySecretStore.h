#pragma once

#include "checks/SecretStore.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>

namespace tessarly::test {

/// A keyring in memory for headless tests: answers on a later turn of the event loop, as a
/// real keyring does. `failWith` set: every call fails with it (a desktop with no keyring).
class MemorySecretStore final : public checks::SecretStore
{
    Q_DISABLE_COPY_MOVE(MemorySecretStore)

public:
    using SecretStore::SecretStore;
    ~MemorySecretStore() override = default;

    QHash<QString, QString> entries;
    QString failWith;
    int reads = 0;
    /// How long a read takes to answer (a keyring on a busy session bus).
    int readDelayMs = 0;

    void write(const QString& ref, const QString& secret, QObject* context, Done done) override
    {
        later(context, 0, [this, ref, secret, done] {
            if (failWith.isEmpty())
                entries.insert(ref, secret);
            done(failWith);
        });
    }
    void read(const QString& ref, QObject* context, Read done) override
    {
        ++reads;
        later(context, readDelayMs, [this, ref, done] {
            if (!failWith.isEmpty())
                done(std::nullopt, failWith);
            else if (entries.contains(ref))
                done(entries.value(ref), QString());
            else
                done(std::nullopt, QStringLiteral("the keyring has no such secret"));
        });
    }
    void remove(const QString& ref, QObject* context, Done done) override
    {
        later(context, 0, [this, ref, done] {
            if (failWith.isEmpty())
                entries.remove(ref);
            done(failWith);
        });
    }

private:
    template <typename F> void later(QObject* context, int delayMs, F f)
    {
        QTimer::singleShot(delayMs, context, [self = QPointer(this), f] {
            if (self)
                f();
        });
    }
};

} // namespace tessarly::test
