// The self-updater: a per-installation cache under the user's data folder,
// a signed feed checked in the background and a staged release installed
// over the running executable at the next start. No Qt; errors are
// tavrik_common errors (the updater's own are of kind other with the texts
// below), never shown by this module.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_platform/file.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrik_desktop::update {

using tavrik_common::Error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

// The size limits of the feed's files, bytes.
inline constexpr std::uint64_t MANIFEST_LIMIT = 16384;
inline constexpr std::uint64_t RELEASE_LIMIT = 536870912;

// The platform a release must be built for: "linux-" and the architecture.
std::string_view target();
// The running program's version (a build setting).
std::string_view own_version();

// Writes one feed file (`remote` under the feed's target folder) to
// `destination`, refusing more than `limit` bytes.
using Downloader = std::function<VoidResult(std::string_view remote, const std::filesystem::path& destination,
                                            std::uint64_t limit)>;

// Where the feed is and whom to trust. The built-in settings come from the
// build (feed address, public key, version); tests pass their own.
struct FeedSettings {
    // Scheme and host ("https://updates.example.org"); empty: no updates.
    std::string feed;
    // PEM SubjectPublicKeyInfo of the RSA key that signs "latest.json".
    std::string public_key;
    std::string version = std::string(own_version());
    // A certificate bundle trusted instead of the system's; empty: the system's.
    std::filesystem::path trusted_certificates;
    std::chrono::milliseconds connect_timeout { 5000 };
    std::chrono::milliseconds total_timeout { 300000 };
    // The executable to update; empty: the running one (/proc/self/exe).
    std::filesystem::path executable;
    // The data folder the cache lives under; empty: $XDG_DATA_HOME's rules.
    std::filesystem::path data_home;
    // How files are fetched; empty: over HTTPS with these settings.
    Downloader downloader;
};

// The settings of this build.
FeedSettings built_in_settings();

// The manifest record of a release.
struct Release {
    std::string version;
    std::string target;
    std::string sha256;
    friend bool operator==(const Release&, const Release&) = default;
};

// Holds the cache's lock while it lives: one per process at a time.
class Updater {
public:
    Updater(Updater&&) = default;
    Updater& operator=(Updater&&) = default;

    const std::filesystem::path& cache_folder() const { return m_cache; }
    // The executable's path as read at prepare, for the relaunch.
    const std::filesystem::path& executable() const { return m_executable; }
    // Whether "ready" exists and is a folder.
    bool has_staged() const;

    // Checks the feed and stages a newer release in "ready": its version, or
    // nothing when the feed offers nothing newer. Consumes the updater, so
    // the lock is released when it returns. Background thread.
    Result<std::optional<std::string>> fetch() &&;

    // Installs the staged release over the executable: true when it was
    // replaced, false when the staged release is not newer. "ready" is
    // removed whatever happens; a failed removal is the result. Background
    // thread.
    Result<bool> apply();

private:
    friend Result<std::optional<Updater>> prepare(FeedSettings settings);
    Updater(FeedSettings settings, std::filesystem::path cache, std::filesystem::path executable,
            tavrik_platform::FileLock lock);

    FeedSettings m_settings;
    std::filesystem::path m_cache;
    std::filesystem::path m_executable;
    tavrik_platform::FileLock m_lock;
};

// Takes the executable's cache and its lock. Nothing without a feed (no
// disk is touched then), when another process holds the lock, or when the
// executable's folder is not writable by this user. Errors: "missing cache"
// without a data folder; the system's when the cache or its lock file
// cannot be made. Main thread, once.
Result<std::optional<Updater>> prepare(FeedSettings settings = built_in_settings());

// The verified manifest of the release in `folder` ("latest.json" signed by
// "latest.sig"), or nothing when it is not newer than `version`.
Result<std::optional<Release>> manifest(const std::filesystem::path& folder, std::string_view public_key,
                                        std::string_view version = own_version());

// Fetches `remote` from the feed over HTTPS into `destination` (created, never
// replaced); errors "curl failed" and "release file too large" leave no file.
VoidResult download(const FeedSettings& settings, std::string_view remote, const std::filesystem::path& destination,
                    std::uint64_t limit);

// Whether "release.zip" in `folder` has the SHA-256 digest `expected` (either
// case); "release checksum mismatch" otherwise or when it is over the limit.
VoidResult verify_zip(const std::filesystem::path& folder, std::string_view expected);

// Starts `executable` with `arguments` after the program name, byte for
// byte, without a shell and without waiting; the child starts with no
// blocked signals and default dispositions.
VoidResult relaunch(const std::filesystem::path& executable, std::span<const std::string> arguments);

// Ends every transfer in progress and any later one, in every thread: raised
// when the UI loop has ended, so that no download outlives the windows.
void abort_transfers();
// Lets transfers run again (tests).
void allow_transfers();
bool transfers_aborted();

} // namespace tavrik_desktop::update
