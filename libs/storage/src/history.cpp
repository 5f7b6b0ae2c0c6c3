/*
 * Maps each kind of local history to its folder under the notebook's metadata folder, and checks
 * that what stands there is a real directory. A lookup goes through root(), which checks the
 * metadata folder before the kind's own folder. Absence is an ordinary result, while a wrong entry
 * or a failed status is an error.
 */
#include "tavrik_storage/history.h"

#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/fs.h"

namespace tavrik_storage::history {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
namespace fs = std::filesystem;

std::string_view folder_name(Kind kind)
{
    switch (kind) {
    case Kind::History:
        return tavrik_notebook::managed::HISTORY;
    case Kind::TaskHistory:
        return tavrik_notebook::managed::TASK_HISTORY;
    case Kind::Drafts:
        return tavrik_notebook::managed::DRAFTS;
    }
    // Reached only by a value outside the enumerators.
    return tavrik_notebook::managed::HISTORY;
}

namespace {

// `folder` and its missing parents, one mkdir each; a name that already
// stands is no failure (whatever stands there is examined afterwards).
tavrik_common::VoidResult make_directories(const fs::path& folder)
{
    auto made = tavrik_platform::make_directory(folder);
    if (made || made.error().kind == ErrorKind::AlreadyExists)
        return {};
    const fs::path parent = folder.parent_path();
    // Only a missing parent is worth recursing for; the parent tests end the recursion at a bare
    // relative name or the filesystem root.
    if (made.error().kind != ErrorKind::NotFound || parent.empty() || parent == folder)
        return made;
    TAVRIK_TRY(make_directories(parent));
    made = tavrik_platform::make_directory(folder);
    // Another process may have made the folder since the first attempt, so an existing name counts
    // as success here too.
    if (made || made.error().kind == ErrorKind::AlreadyExists)
        return {};
    return made;
}

} // namespace

Result<bool> checked_directory(const fs::path& folder, Missing missing)
{
    // A failed creation is reported only when nothing stands under the name:
    // something else there is the more telling error below.
    tavrik_common::VoidResult creation;
    if (missing == Missing::Create)
        creation = make_directories(folder);
    // The entry itself is examined, so a link to a directory is refused below.
    auto status = tavrik_platform::status_no_follow(folder);
    if (!status) {
        // With Missing::Leave `creation` still holds success, so this branch is passed over.
        if (!creation)
            return std::move(creation).error();
        if (status.error().kind == ErrorKind::NotFound)
            return false;
        return std::move(status).error();
    }
    if (!status->is_directory())
        return make_error(ErrorKind::Other, "Invalid local history directory");
    return true;
}

Result<std::optional<fs::path>> root(const tavrik_notebook::Notebook& notebook, Kind kind, Missing missing)
{
    fs::path metadata = notebook.root() / tavrik_notebook::managed::METADATA_FOLDER;
    // The returned bool is dropped on purpose: an absent metadata folder passes, and only an error
    // ends the call.
    TAVRIK_TRY(checked_directory(metadata, Missing::Leave));
    if (missing == Missing::Create)
        return std::optional<fs::path>(TAVRIK_TRY(notebook.managed_directory(folder_name(kind))));
    fs::path folder = metadata / folder_name(kind);
    if (!TAVRIK_TRY(checked_directory(folder, Missing::Leave)))
        return std::optional<fs::path>();
    return std::optional<fs::path>(std::move(folder));
}

} // namespace tavrik_storage::history
