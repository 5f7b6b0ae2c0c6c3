// "sync.json": which local notebook folders are synchronised with which
// notebooks of the server, for which user and with which role.
#pragma once

#include "tavrik_common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::sync {

// The error of a root that cannot be written as JSON text.
inline constexpr std::string_view INVALID_ROOT = "path contains invalid UTF-8 characters";

// One entry of the file. Several may name the same root (one per user).
struct Binding {
    std::filesystem::path root; // as stored, not canonicalised
    std::string user;
    std::string remote;
    // "viewer" is read-only; every other word allows editing.
    std::string role;

    friend bool operator==(const Binding&, const Binding&) = default;
};

struct SyncConfig {
    std::vector<Binding> bindings; // in file order

    // The file's name in the settings folder.
    static constexpr std::string_view FILE_NAME = "sync.json";


    // The file's bindings: none for a missing file or one without
    // "bindings"; other members are ignored. An entry without one of its four
    // members, with one given twice or with a non-string value makes the
    // whole file unreadable: invalid data with the line and column. Any
    // thread; no lock.
    static tavrik_common::Result<SyncConfig> load(const std::filesystem::path& path);
    // Parses the file's text by load's rules.
    static tavrik_common::Result<SyncConfig> parse(std::string_view text);

    // Writes the whole record atomically (the later writer wins). A root
    // that is not UTF-8 fails with INVALID_ROOT before anything is touched.
    // A file that is there but does not read is first copied to
    // "sync.json.unreadable", as long as it still holds the bytes that did
    // not read: the user may still repair it by hand. Any thread.
    tavrik_common::VoidResult save(const std::filesystem::path& path) const;

    // Some binding names this root (path equality of same_path).
    bool binds(const std::filesystem::path& root) const;
    // False exactly when the first binding for the root has the role
    // "viewer"; unbound folders are writable.
    bool writable(const std::filesystem::path& root) const;

    friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};

} // namespace tavrik_desktop::workspace::sync
