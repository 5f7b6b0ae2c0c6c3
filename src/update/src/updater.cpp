/*
 * Updates the executable in two phases that meet in the cache directory "ready". prepare settles
 * the executable and its cache, takes the lock and returns an Updater, or nothing when no update
 * can be made. fetch uses that Updater up: it downloads into a scratch directory, checks manifest
 * and archive there, and renames the directory to "ready". apply checks "ready" again, writes the
 * new program beside the old one, renames it into place and then deletes "ready". The Updater owns
 * the lock, so the lock lasts as long as the object that works on the cache.
 */
#include "tavrik_desktop/update/update.h"

#include "tavrik_common/digest.h"
#include "tavrik_platform/fs.h"
#include "tavrik_platform/xdg.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tavrik_desktop::update {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

// The reverse-domain identifier of the application (its desktop entry's name).
constexpr std::string_view APPLICATION_FOLDER = "app.tavrik.Tavrik";
constexpr std::string_view ENTRY = "tavrik-desktop";
constexpr std::string_view TEMPORARY_PREFIX = ".tavrik-desktop.new-";

Result<std::filesystem::path> running_executable()
{
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
        return Error::from_errno(errno);
    // readlink cuts a long target without an error, so a full buffer may hold only part of the
    // path: 4095 bytes are accepted, 4096 are refused.
    if (static_cast<std::size_t>(length) == buffer.size())
        return Error::from_errno(ENAMETOOLONG);
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(buffer);
}

// Creates missing parents first, by recursion: with only /a present, /a/b/c recurses to /a/b,
// which finds /a and makes b, and then c is made.
VoidResult make_directories(const std::filesystem::path& path)
{
    auto exists = tavrik_platform::status_following(path);
    if (exists) {
        if (exists->is_directory())
            return {};
        return Error::from_errno(ENOTDIR);
    }
    if (exists.error().kind != ErrorKind::NotFound)
        return exists.error();
    // Ends the recursion at the root, which is its own parent, and at a relative path of one part,
    // which has none.
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = make_directories(path.parent_path()); !parent)
            return parent;
    }
    auto made = tavrik_platform::make_directory(path);
    // Another process may create the directory between the status check and this call, so finding
    // it there counts as success.
    if (!made && made.error().kind != ErrorKind::AlreadyExists)
        return made;
    return {};
}

// For failures that leave no archive to ask, such as a failed zip_open. The text is copied into a
// string before zip_error_fini releases what it may point to.
Error zip_failure(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error(ErrorKind::Other, text);
}

// The message belongs to the archive handle, so this has to run while the archive is still open.
Error zip_failure(zip_t* archive)
{
    return make_error(ErrorKind::Other, zip_error_strerror(zip_get_error(archive)));
}

Error zip_failure(zip_file_t* file)
{
    return make_error(ErrorKind::Other, zip_error_strerror(zip_file_get_error(file)));
}

struct ArchiveClose {
    // Closes the archive without writing anything back to it.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Leftovers of an install that was killed part-way.
void remove_leftovers(const std::filesystem::path& folder)
{
    // Best effort: a folder that can't be listed or a file that can't be removed doesn't stop the
    // install. The prefix and the type check keep other files out of it.
    auto entries = tavrik_platform::list_directory(folder);
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        if (entry.type == tavrik_platform::FileType::Regular && entry.name.starts_with(TEMPORARY_PREFIX))
            (void)tavrik_platform::remove_file(folder / entry.name);
    }
}

// Streams the archive's executable entry into a new file beside the
// executable and renames it over the executable; the running process keeps
// its own inode.
VoidResult install(const std::filesystem::path& archive_path, const std::filesystem::path& executable)
{
    int code = 0;
    std::unique_ptr<zip_t, ArchiveClose> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &code));
    if (!archive)
        return zip_failure(code);
    // Without flags the whole name must match, case included, so the program has to sit at the top
    // of the archive; the same name inside a folder isn't found.
    const zip_int64_t index = zip_name_locate(archive.get(), std::string(ENTRY).c_str(), 0);
    if (index < 0)
        return zip_failure(archive.get());
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return zip_failure(archive.get());
    // libzip sets a bit in valid for each field it filled in. A field without its bit is refused
    // like a bad value, here and in the checks below.
    if (!(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) || stat.encryption_method != ZIP_EM_NONE)
        return zip_failure(ZIP_ER_ENCRNOTSUPP);
    if (!(stat.valid & ZIP_STAT_COMP_METHOD)
        || (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
        return zip_failure(ZIP_ER_COMPNOTSUPP);
    if (!(stat.valid & ZIP_STAT_SIZE))
        return zip_failure(ZIP_ER_INCONS);
    // This is the size the archive declares. The copy loop holds the real data to it, so the limit
    // also bounds what is written to disk.
    if (stat.size > RELEASE_LIMIT)
        return make_error(ErrorKind::Other, "executable exceeds size limit");

    const std::filesystem::path folder = executable.parent_path();
    remove_leftovers(folder);
    // The new file is made in the executable's own folder because a rename can't cross file
    // systems.
    auto temporary = tavrik_platform::create_temporary(folder, TEMPORARY_PREFIX);
    if (!temporary)
        return temporary.error();
    // Exits between here and the finished rename go through this, so that a failure leaves no
    // temporary file. Its argument is built before the call, while the archive and entry handles
    // are still open.
    auto failed = [&temporary](Error error) -> VoidResult {
        (void)tavrik_platform::remove_file(temporary->path);
        return error;
    };

    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry)
        return failed(zip_failure(archive.get()));
    std::vector<char> buffer(64 * 1024);
    std::uint64_t copied = 0;
    while (true) {
        // Never more than declared: past it one byte is asked for, to find the
        // end, where libzip checks the CRC.
        const std::uint64_t left = stat.size - copied;
        // With full reads, an entry of 70000 bytes is asked for 65536, then 4464, then 1 byte, and
        // that last read should return 0.
        const std::uint64_t wanted = left == 0 ? 1 : std::min<std::uint64_t>(left, buffer.size());
        const zip_int64_t read = zip_fread(entry.get(), buffer.data(), wanted);
        if (read < 0)
            return failed(zip_failure(entry.get()));
        if (read == 0)
            break;
        // The extra byte arrived, so the entry holds more than it declared.
        if (left == 0)
            return failed(zip_failure(ZIP_ER_INCONS));
        if (auto written = temporary->file.write_all(std::string_view(buffer.data(), static_cast<std::size_t>(read)));
            !written)
            return failed(written.error());
        copied += static_cast<std::uint64_t>(read);
    }
    // The data ended early. Without this check a shortened program could be installed.
    if (copied != stat.size)
        return failed(zip_failure(ZIP_ER_INCONS));
    entry.reset();

    // Executable for everyone, whatever mode the archive recorded.
    if (auto mode = temporary->file.set_permissions(0755); !mode)
        return failed(mode.error());
    // The contents must reach the disk before the rename does, or a crash could leave the
    // executable's name on an incomplete file.
    if (auto synced = temporary->file.sync(); !synced)
        return failed(synced.error());
    // Closed before the rename because Linux refuses to execute a file that is still open for
    // writing.
    if (auto closed = temporary->file.close(); !closed)
        return failed(closed.error());
    if (auto renamed = tavrik_platform::rename_replace(temporary->path, executable); !renamed)
        return failed(renamed.error());
    // Makes the rename itself durable. If this fails the caller gets an error although the new
    // program is already in place.
    return tavrik_platform::sync_directory(folder);
}

} // namespace

// Names the release build this program can use; an architecture outside these three stops the
// compilation.
std::string_view target()
{
    // The architecture this program was built for, not the kernel's.
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
#error "no update target for this architecture"
#endif
}

Updater::Updater(FeedSettings settings, std::filesystem::path cache, std::filesystem::path executable,
                 tavrik_platform::FileLock lock)
    : m_settings(std::move(settings))
    , m_cache(std::move(cache))
    , m_executable(std::move(executable))
    , m_lock(std::move(lock))
{
    // A downloader supplied by the caller is kept. The default one captures a copy of the
    // settings, taken while their downloader is still empty, and not this: the Updater is moved
    // later, and a captured pointer would then dangle.
    if (!m_settings.downloader) {
        m_settings.downloader = [settings = m_settings](std::string_view remote, const std::filesystem::path& to,
                                                        std::uint64_t limit) {
            return download(settings, remote, to, limit);
        };
    }
}

// A failed status query counts as nothing staged, and so does anything called "ready" that isn't a
// directory.
bool Updater::has_staged() const
{
    auto ready = tavrik_platform::status_no_follow(m_cache / "ready");
    return ready && ready->is_directory();
}

// There are three outcomes: an error, an Updater that holds the lock, or an empty optional. The
// last means that no update is possible now: no feed is set, the program's folder isn't writable,
// or the lock is taken.
Result<std::optional<Updater>> prepare(FeedSettings settings)
{
    if (settings.feed.empty())
        return std::optional<Updater> {};
    std::filesystem::path executable = settings.executable;
    if (executable.empty()) {
        auto running = running_executable();
        if (!running)
            return running.error();
        executable = std::move(*running);
    }
    std::filesystem::path data = settings.data_home;
    if (data.empty()) {
        auto home = tavrik_platform::xdg::data_home();
        if (!home)
            return make_error(ErrorKind::Other, "missing cache");
        data = *home;
    }
    // A check that can never install would fail at every start.
    if (::access(executable.parent_path().c_str(), W_OK) != 0)
        return std::optional<Updater> {};

    // The hash of the executable's path gives each installed copy its own cache and lock, so two
    // copies at different paths don't block each other or share a staged release. It also turns a
    // path with slashes into a single folder name.
    const std::filesystem::path cache = data / APPLICATION_FOLDER / "updates"
        / tavrik_common::sha256_hex(executable.native());
    if (auto made = make_directories(cache); !made)
        return made.error();
    const std::filesystem::path lock_path = cache / "lock";
    auto lock = tavrik_platform::FileLock::acquire(lock_path, tavrik_platform::LockWait::DontBlock);
    if (!lock) {
        // Only a lock file that cannot be opened is an error; any failure of
        // the lock itself means someone else updates.
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return Error::from_errno(errno);
        ::close(fd);
        return std::optional<Updater> {};
    }
    return std::optional<Updater> { Updater(std::move(settings), cache, std::move(executable), std::move(*lock)) };
}

Result<std::optional<std::string>> Updater::fetch() &&
{
    // The lock goes with this updater whatever happens below.
    Updater self = std::move(*this);
    const std::filesystem::path downloading = self.m_cache / "downloading";
    auto existing = tavrik_platform::exists_no_follow(downloading);
    if (!existing)
        return existing.error();
    // What an interrupted fetch left behind. It can be deleted because this updater holds the lock
    // on the cache.
    if (*existing) {
        if (auto removed = tavrik_platform::remove_tree(downloading); !removed)
            return removed.error();
    }
    if (auto made = tavrik_platform::make_directory(downloading); !made)
        return made.error();
    auto working = tavrik_platform::claim_random_name("check-", "", [&](const std::string& name)
                                                          -> Result<std::filesystem::path> {
        auto made = tavrik_platform::make_directory(downloading / name);
        if (!made)
            return made.error();
        return downloading / name;
    });
    if (!working)
        return working.error();

    auto staged = [&]() -> Result<std::optional<std::string>> {
        // The two small files come first, and the archive is requested only once the manifest has
        // been accepted and offers a release. The archive's remote name is built from that
        // accepted version: 0.1.2 asks for 0.1.2.zip.
        const Downloader& get = self.m_settings.downloader;
        if (auto got = get("latest.json", *working / "latest.json", MANIFEST_LIMIT); !got)
            return got.error();
        if (auto got = get("latest.sig", *working / "latest.sig", MANIFEST_LIMIT); !got)
            return got.error();
        auto release = manifest(*working, self.m_settings.public_key, self.m_settings.version);
        if (!release)
            return release.error();
        if (!*release)
            return std::optional<std::string> {};
        if (auto got = get((*release)->version + ".zip", *working / "release.zip", RELEASE_LIMIT); !got)
            return got.error();
        if (auto verified = verify_zip(*working, (*release)->sha256); !verified)
            return verified.error();
        // The rename makes the complete directory appear as "ready" in one step, after all checks,
        // so apply never meets a half-finished download.
        if (auto renamed = tavrik_platform::rename_no_replace(*working, self.m_cache / "ready"); !renamed)
            return renamed.error();
        return std::optional<std::string> { (*release)->version };
    }();
    // After a success the working directory has already moved to "ready"; only an error or the
    // lack of a release leaves one to remove.
    if (!staged || !*staged)
        (void)tavrik_platform::remove_tree(*working);
    return staged;
}

Result<bool> Updater::apply()
{
    const std::filesystem::path ready = m_cache / "ready";
    auto installed = [&]() -> Result<bool> {
        // The checks of fetch are repeated because the files have been lying on disk since then
        // and the running version may have changed. If the release is no longer an upgrade, the
        // result is false and nothing is installed.
        auto release = manifest(ready, m_settings.public_key, m_settings.version);
        if (!release)
            return release.error();
        if (!*release)
            return false;
        if (auto verified = verify_zip(ready, (*release)->sha256); !verified)
            return verified.error();
        if (auto done = install(ready / "release.zip", m_executable); !done)
            return done.error();
        return true;
    }();
    // A staged release is tried once, whatever its outcome.
    if (auto removed = tavrik_platform::remove_tree(ready); !removed)
        return removed.error();
    return installed;
}

} // namespace tavrik_desktop::update
