/*
 * Finds an unused folder name for a notebook to be downloaded and creates the notebook there. It
 * tries the wanted name and then numbered variants, passing over those with a leftover replica
 * state, a binding or an existing folder. Creation is itself the last test, so a folder that
 * appears in between leads to the next number.
 */
#include "tavrik_desktop/workspace/sync/download.h"

#include "tavrik_core/session.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_notebook/path.h"

#include <algorithm>
#include <system_error>

namespace tavrik_desktop::workspace::sync::download {

using tavrik_sync::Error;

namespace {

constexpr std::string_view DEFAULT_NAME = "Notebook";

std::string system_text(const std::error_code& error)
{
    return string(tavrik_common::Error::from_errno(error.value()));
}

bool valid_name(std::string_view name)
{
    return tavrik_notebook::path::validate_name(name).has_value() && tavrik_notebook::NotebookPath::make(name).has_value();
}

} // namespace

tavrik_sync::Result<std::filesystem::path> allocate_download(const std::filesystem::path& parent,
    std::string_view name, const std::vector<Binding>& bindings, const std::filesystem::path& settings,
    std::string_view user, std::string_view remote)
{
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        return Error(system_text(error));
    // canonical needs an existing path, so the folder is made first. Resolving links gives the
    // root one spelling, which matters because journal_path hashes its text.
    const std::filesystem::path folder = std::filesystem::canonical(parent, error);
    if (error)
        return Error(system_text(error));
    // A name that cannot be used is replaced as a whole, not repaired.
    const std::string base(valid_name(name) ? name : DEFAULT_NAME);

    for (std::uint64_t n = 1;; ++n) {
        // For the name "Work" this gives "Work", "Work (2)", "Work (3)" and so on.
        const std::string candidate = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        const std::filesystem::path root = folder / candidate;
        // A replica state left from an earlier binding of this folder would
        // tie the new notebook to that old history.
        const bool stale = std::filesystem::exists(journal_path(settings, user, remote, root), error);
        // A missing file is not an error for exists. An error means the check itself failed, so
        // the search ends instead of taking the name as free.
        if (error)
            return Error(system_text(error));
        if (stale)
            continue;
        if (std::any_of(bindings.begin(), bindings.end(),
                [&](const Binding& binding) { return desktop_state::same_path(binding.root, root); }))
            continue;
        auto notebook = tavrik_notebook::Notebook::create_named(folder, candidate);
        if (!notebook) {
            if (notebook.error().kind == tavrik_common::ErrorKind::AlreadyExists)
                continue;
            return Error(std::move(notebook).error().message);
        }
        auto session = tavrik_core::NotebookSession::from_notebook(std::move(notebook).value());
        if (!session) {
            if (session.error().kind == tavrik_common::ErrorKind::AlreadyExists)
                continue;
            return Error(std::move(session).error().message);
        }
        return session->notebook().root();
    }
}

} // namespace tavrik_desktop::workspace::sync::download
