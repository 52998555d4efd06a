#pragma once

#include "checks/SecretStore.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <utility>
#include <vector>

namespace tessarly::test {

/// A keyring in memory for headless tests: answers on a later turn of the event loop, as a
/// real keyring does. `failWith` set: every call fails with it (a desktop with no keyring).
/// `holdReads` set: reads get no answer until answerHeldReads() (a keyring that hangs).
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
    bool holdReads = false;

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
        if (holdReads) {
            m_held.push_back({ref, QPointer(context), std::move(done)});
            return;
        }
        later(context, readDelayMs, [this, ref, done] { answer(ref, done); });
    }
    /// Answers every held read now (to contexts still alive), as the entries stand.
    void answerHeldReads()
    {
        holdReads = false;
        const auto held = std::exchange(m_held, {});
        for (const HeldRead& r : held) {
            if (r.context)
                answer(r.ref, r.done);
        }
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
    struct HeldRead
    {
        QString ref;
        QPointer<QObject> context;
        Read done;
    };
    std::vector<HeldRead> m_held;

    void answer(const QString& ref, const Read& done)
    {
        if (!failWith.isEmpty())
            done(std::nullopt, failWith);
        else if (entries.contains(ref))
            done(entries.value(ref), QString());
        else
            done(std::nullopt, QStringLiteral("the keyring has no such secret"));
    }

    template <typename F> void later(QObject* context, int delayMs, F f)
    {
        QTimer::singleShot(delayMs, context, [self = QPointer(this), f] {
            if (self)
                f();
        });
    }
};

} // namespace tessarly::test
