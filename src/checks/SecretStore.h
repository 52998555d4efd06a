#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessarly::checks {

/// Where secret header values are kept: the desktop's keyring in the program
/// (KeychainSecretStore), an in-memory stand-in in tests. Never a plain file: a store that
/// cannot keep a secret says so, and the form shows it. Every answer comes later, on the
/// user-interface thread, and only while `context` lives.
class SecretStore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SecretStore)

public:
    /// The error in plain words; empty on success.
    using Done = std::function<void(const QString& error)>;
    /// The secret, or nothing with the error (an entry that is not there is an error too).
    using Read = std::function<void(const std::optional<QString>& secret, const QString& error)>;

    using QObject::QObject;
    ~SecretStore() override;

    virtual void write(const QString& ref, const QString& secret, QObject* context, Done done) = 0;
    virtual void read(const QString& ref, QObject* context, Read done) = 0;
    virtual void remove(const QString& ref, QObject* context, Done done) = 0;

    /// A new reference for a secret no other entry uses.
    static QString newRef();
};

/// The desktop's keyring through QtKeychain (the Secret Service on Linux, the Credential
/// Manager on Windows), under the service "Tessarly". QtKeychain's fallback to a plain file is
/// left off.
class KeychainSecretStore final : public SecretStore
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KeychainSecretStore)

public:
    explicit KeychainSecretStore(QObject* parent = nullptr);
    ~KeychainSecretStore() override;

    void write(const QString& ref, const QString& secret, QObject* context, Done done) override;
    void read(const QString& ref, QObject* context, Read done) override;
    void remove(const QString& ref, QObject* context, Done done) override;

    class GlibPump;

private:
    std::unique_ptr<GlibPump> m_pump;
};

} // namespace tessarly::checks
