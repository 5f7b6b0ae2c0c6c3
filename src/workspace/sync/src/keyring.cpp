#include "tavrik_desktop/workspace/sync/protection.h"

#include <qt6keychain/keychain.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <chrono>
#include <optional>

namespace tavrik_desktop::workspace::sync::account {

using tavrik_sync::Error;
using tavrik_sync::Result;

namespace {

constexpr auto WAIT = std::chrono::seconds(2);
const QString SERVICE = QStringLiteral("tavrik-desktop");
const QString KEY = QStringLiteral("sync-session-key");

// Runs the job to its end on this thread, two seconds at the most. A job
// that did not finish is left to delete itself.
bool run(QKeychain::Job* job)
{
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(WAIT, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    if (!finished)
        job->setAutoDelete(true);
    return finished;
}

const Error SILENT { std::string_view("The keyring did not answer") };
const Error NO_COLLECTION { std::string_view("The keyring has no default collection") };
const Error LOCKED { std::string_view("The keyring is locked") };

// What the Secret Service offers without asking the user anything.
enum class Readiness { Ready, Silent, NoCollection, Locked };

// One call to the Secret Service on the session bus, two seconds at most;
// its single reply argument, or nothing.
std::optional<QVariant> ask(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply
        = bus.call(call, QDBus::Block, static_cast<int>(std::chrono::milliseconds(WAIT).count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments().front();
}

// Whether the item can be read and written without a prompt: a service
// that answers, with a default collection that is unlocked. Writing where
// there is no default collection makes the service prompt for a new
// keyring's password, and a locked one prompts to unlock; neither is the
// user's doing, and such a prompt would stay on screen after the two-second
// wait had already gone on with the key file.
Readiness readiness()
{
    const auto alias = ask(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("ReadAlias"), { QStringLiteral("default") });
    if (!alias)
        return Readiness::Silent;
    const QString collection = qvariant_cast<QDBusObjectPath>(*alias).path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return Readiness::NoCollection;
    const auto locked = ask(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        { QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked") });
    if (!locked)
        return Readiness::Silent;
    return qvariant_cast<QDBusVariant>(*locked).variant().toBool() ? Readiness::Locked : Readiness::Ready;
}

class KeyringStore final : public KeyStore {
public:
    Result<std::optional<std::string>> read() override
    {
        switch (readiness()) {
        case Readiness::Silent:
            return SILENT;
        case Readiness::NoCollection:
            // The item is kept in the default collection: none, no item.
            return std::optional<std::string>();
        case Readiness::Locked:
            return LOCKED;
        case Readiness::Ready:
            break;
        }
        auto* job = new QKeychain::ReadPasswordJob(SERVICE);
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(KEY);
        if (!run(job))
            return SILENT;
        std::unique_ptr<QKeychain::ReadPasswordJob> owned(job);
        if (job->error() == QKeychain::EntryNotFound)
            return std::optional<std::string>();
        if (job->error() != QKeychain::NoError)
            return Error(job->errorString().toStdString());
        const QByteArray data = job->binaryData();
        return std::optional<std::string>(std::string(data.constData(), static_cast<std::size_t>(data.size())));
    }

    Result<std::string> create(std::string secret) override
    {
        switch (readiness()) {
        case Readiness::Silent:
            return SILENT;
        case Readiness::NoCollection:
            return NO_COLLECTION;
        case Readiness::Locked:
            return LOCKED;
        case Readiness::Ready:
            break;
        }
        auto* job = new QKeychain::WritePasswordJob(SERVICE);
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(KEY);
        job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
        if (!run(job))
            return SILENT;
        std::unique_ptr<QKeychain::WritePasswordJob> owned(job);
        if (job->error() != QKeychain::NoError)
            return Error(job->errorString().toStdString());
        // Two first writers: the item read back is the one both go on with.
        auto stored = read();
        if (!stored)
            return stored.error();
        if (!*stored)
            return SILENT;
        return std::move(**stored);
    }
};

} // namespace

std::unique_ptr<KeyStore> keyring_store() { return std::make_unique<KeyringStore>(); }

} // namespace tavrik_desktop::workspace::sync::account
