#include "tavrik_desktop/workspace/sync/protection.h"

#include <qt6keychain/keychain.h>

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <chrono>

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

class KeyringStore final : public KeyStore {
public:
    Result<std::optional<std::string>> read() override
    {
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
