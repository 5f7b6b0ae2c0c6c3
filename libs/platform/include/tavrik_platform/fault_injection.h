// A seam for tests: makes the platform's own write, flush, rename, create,
// make-folder, list-folder and remove-tree calls fail with a chosen errno on the current thread, so that
// the cleanup after a failure (a full disk, a failing flush) can be tested on
// a real folder. Costs one thread-local read per call when unused.
#pragma once

#include <filesystem>
#include <functional>

namespace tavrik_platform {

enum class FaultPoint {
    Create,  // create_exclusive (and so create_temporary)
    Write,   // File::write_all
    Sync,    // File::sync (and so sync_directory)
    // rename_no_replace and rename_replace. For rename_no_replace the errno
    // stands for the kernel's answer, so EINVAL makes it take the path of a
    // file system without no-replace renames.
    Rename,
    MakeDirectory, // make_directory
    // list_directory; EACCES stands for a folder the process may not read,
    // which tests run as root cannot make with chmod.
    ListDirectory,
    Remove, // remove_tree
    Count_,
};

// While alive, the calls at `point` on this thread fail with `error_number`,
// after the first `skip` of them have run normally.
class ScopedFault {
public:
    ScopedFault(FaultPoint point, int error_number, int skip = 0);
    // Runs `action` before each call at `point`; a non-zero result is the
    // errno the call fails with. Lets a test change the disk at an exact
    // moment, as another program would.
    ScopedFault(FaultPoint point, std::function<int()> action);
    // The same with the path the call is about, for the calls that have one
    // (ListDirectory): fails the calls on chosen folders only.
    ScopedFault(FaultPoint point, std::function<int(const std::filesystem::path&)> action);
    ~ScopedFault();
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;

private:
    FaultPoint m_point;
};

namespace detail {
// The errno to fail with at `point`, or 0 to run the call.
int injected_fault(FaultPoint point);
int injected_fault(FaultPoint point, const std::filesystem::path& path);
}

} // namespace tavrik_platform
