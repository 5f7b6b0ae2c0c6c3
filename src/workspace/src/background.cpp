#include "tavrik_desktop/workspace/ports.h"

#include "board_write_background.h"

#include "tavrik_desktop/background/pool.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrik_desktop::workspace {

namespace {

namespace fs = std::filesystem;

std::string error_text(int code)
{
    return std::generic_category().message(code);
}

// A folder of the trash (made 0700 when missing); false when something
// else is in the way.
bool trash_folder(const fs::path& folder)
{
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    return ::mkdir(folder.c_str(), 0700) == 0;
}

// The trash of the file system that holds `item`: the home trash when it is
// the home trash's own, else "$topdir/.Trash/$uid" (a sticky folder, not a
// link) or "$topdir/.Trash-$uid".
std::optional<fs::path> trash_for(const fs::path& item, dev_t device, std::string& error)
{
    // The home trash lives under the data folder, made when missing; an
    // item on its file system goes there.
    const fs::path data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    std::error_code ignored;
    if (!data.empty())
        fs::create_directories(data, ignored);
    struct stat status {};
    if (!data.empty() && ::stat(data.c_str(), &status) == 0 && status.st_dev == device) {
        const fs::path home = data / "Trash";
        if (trash_folder(home) && trash_folder(home / "files") && trash_folder(home / "info"))
            return home;
        error = "The trash folder " + home.string() + " cannot be used.";
        return std::nullopt;
    }
    fs::path top = item.parent_path();
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        if (::stat(up.c_str(), &status) != 0 || status.st_dev != device)
            break;
        top = up;
    }
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX)) {
        const fs::path own = shared / uid;
        if (trash_folder(own) && trash_folder(own / "files") && trash_folder(own / "info"))
            return own;
    }
    const fs::path own = top / (".Trash-" + uid);
    if (trash_folder(own) && trash_folder(own / "files") && trash_folder(own / "info"))
        return own;
    error = "No trash folder can be used on the file system of " + item.string() + ".";
    return std::nullopt;
}

} // namespace

std::optional<std::string> system_trash(const std::filesystem::path& path)
{
    // The freedesktop trash, written here: the item is renamed into the
    // trash of its own file system (never copied), its ".trashinfo" holding
    // the percent-encoded old path is made first and removed if the rename
    // fails, and a trash that cannot be used refuses.
    const fs::path item = path.lexically_normal();
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0)
        return error_text(errno);
    std::string error;
    const auto trash = trash_for(item, status.st_dev, error);
    if (!trash)
        return error;
    const std::string name = item.filename().string();
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(item.string()), "/");
    const QByteArray info = "[Trash Info]\nPath=" + encoded + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string taken = attempt == 1 ? name : name + "." + std::to_string(attempt);
        const fs::path info_file = *trash / "info" / (taken + ".trashinfo");
        const fs::path target = *trash / "files" / taken;
        // The info file is the claim on the name.
        const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return error_text(errno);
        }
        const bool written = ::write(fd, info.constData(), std::size_t(info.size())) == info.size();
        const int write_error = errno;
        ::close(fd);
        struct stat taken_status {};
        if (written && ::lstat(target.c_str(), &taken_status) == 0) {
            ::unlink(info_file.c_str());
            continue;
        }
        if (!written) {
            ::unlink(info_file.c_str());
            return error_text(write_error);
        }
        if (::rename(item.c_str(), target.c_str()) != 0) {
            const int code = errno;
            ::unlink(info_file.c_str());
            return error_text(code);
        }
        return std::nullopt;
    }
    return "The trash holds too many items named " + name + ".";
}

namespace {

void run_on(QThreadPool& pool, BackgroundJob job)
{
    QPointer<QCoreApplication> application(QCoreApplication::instance());
    if (!application)
        return;
    // The future is not kept: a job cannot be stopped, only its answer
    // ignored by whoever dropped it.
    (void)QtConcurrent::run(&pool, [job = std::move(job), application] {
        std::function<void()> answer = job();
        if (!answer || !application)
            return;
        QMetaObject::invokeMethod(application.data(), std::move(answer), Qt::QueuedConnection);
    });
}

} // namespace

// The same executor as the sync feature's default (its pool_background),
// kept here so that the workspace does not reach into that feature.
void qt_background(BackgroundJob job)
{
    run_on(background::pool(), std::move(job));
}

std::unique_ptr<QThreadPool> one_thread_pool()
{
    auto pool = std::make_unique<QThreadPool>();
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    return pool;
}

void draft_background(BackgroundJob job)
{
    static const std::unique_ptr<QThreadPool> pool = one_thread_pool();
    run_on(*pool, std::move(job));
}

void draft_sync_background(BackgroundJob job)
{
    static const std::unique_ptr<QThreadPool> pool = one_thread_pool();
    run_on(*pool, std::move(job));
}

void board_write_background(BackgroundJob job)
{
    static const std::unique_ptr<QThreadPool> pool = one_thread_pool();
    run_on(*pool, std::move(job));
}

} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace {

std::optional<std::filesystem::path> system_documents_folder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        return std::nullopt;
    return std::filesystem::path(folder.toStdString());
}

} // namespace tavrik_desktop::workspace
