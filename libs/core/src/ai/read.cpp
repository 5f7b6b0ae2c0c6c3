/*
 * Reads notes as checked UTF-8 text and answers the list_notes and search_notes calls. Single
 * reads and ScanReader reach the file by different path checks, but both end in read_file, which
 * alone holds the size limit and the encoding check. call_read takes a scan of the notebook,
 * filters its entries in scan order and opens a note only when its path does not settle the match.
 * The first failure ends the call it happens in.
 */
#include "tavrik_core/ai/read.h"

#include "steps.h"

#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"

namespace tavrik_core::ai {

namespace unicode = tavrik_common::unicode;

namespace {

constexpr std::string_view TOO_LARGE = "Note exceeds 72 MB";
constexpr std::string_view NOT_MARKDOWN = "Select a Markdown note";

// The text of a resolved note file, within the size limit.
Result<std::string> read_file(const std::filesystem::path& absolute)
{
    auto file = TAVRIK_TRY(tavrik_platform::open_regular(absolute));
    // The size of the file that was opened, so that a replaced file cannot
    // slip past the limit.
    auto status = TAVRIK_TRY(file.status());
    if (status.size > MAX_NOTE_BYTES)
        return invalid(std::string(TOO_LARGE));
    auto text = TAVRIK_TRY(file.read_all());
    // Checked again on the bytes read, since the file can grow after its status was taken.
    if (text.size() > MAX_NOTE_BYTES)
        return invalid(std::string(TOO_LARGE));
    if (!unicode::valid_utf8(text))
        return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidData, std::string(unicode::NOT_UTF8_MESSAGE));
    return text;
}

} // namespace

Result<std::string> read(const Notebook& notebook, std::string_view path)
{
    auto note = TAVRIK_TRY(NotebookPath::make(path));
    return read(notebook, note);
}

Result<std::string> read(const Notebook& notebook, const NotebookPath& path)
{
    if (!path.is_markdown())
        return invalid(std::string(NOT_MARKDOWN));
    auto absolute = TAVRIK_TRY(notebook.resolve_existing(path));
    return read_file(absolute);
}

// Remembers the last folder that resolved, so a run of notes from one folder resolves it once; the
// order A, A, B, A resolves three times. m_folder is set only after success, so a refused folder
// is checked anew for its next note.
Result<std::string> ScanReader::read(const NotebookPath& path)
{
    if (!path.is_markdown())
        return invalid(std::string(NOT_MARKDOWN));
    NotebookPath folder = path.parent_path();
    if (m_folder != folder) {
        TAVRIK_TRY(m_notebook.resolve_existing(folder));
        m_folder = std::move(folder);
    }
    // The note itself is opened without following a link; only when that
    // fails is its entry looked at, to refuse a link as resolve_existing()
    // words it.
    auto absolute = m_notebook.root() / path.as_path();
    auto text = read_file(absolute);
    if (!text) {
        auto status = tavrik_platform::status_no_follow(absolute);
        if (status && status->is_symlink())
            return invalid("Symlinks cannot be used for notebook operations");
    }
    return text;
}

Result<Json> call_read(const Json& params, const Notebook& notebook)
{
    const Json* name = nullptr;
    if (params.is_object()) {
        auto found = params.find("name");
        if (found != params.end() && found->is_string())
            name = &*found;
    }
    const bool search = name && *name == "search_notes";
    if (!search && !(name && *name == "list_notes"))
        return invalid("Unknown tool");

    std::string query;
    if (search) {
        const Json* argument = nullptr;
        auto arguments = params.find("arguments");
        if (arguments != params.end() && arguments->is_object()) {
            auto found = arguments->find("query");
            if (found != arguments->end() && found->is_string())
                argument = &*found;
        }
        if (!argument)
            return invalid("Missing string argument");
        // The query is lowered like the texts it is compared with. A query of white space alone is
        // refused, because an empty one would be found in every note.
        query = unicode::to_lower(unicode::trim(argument->get_ref<const std::string&>()));
        if (query.empty())
            return invalid("Enter a search query");
    }
    const std::size_t limit = search ? SEARCH_NOTES_LIMIT : LIST_NOTES_LIMIT;

    auto snapshot = TAVRIK_TRY(notebook.scan());
    Json notes = Json::array();
    bool truncated = false;
    std::string lowered;
    ScanReader reader(notebook);
    for (const auto& entry : snapshot.entries) {
        if (entry.is_folder || !entry.path.is_markdown())
            continue;
        std::string text = path_text(entry.path);
        if (search) {
            // append_lower adds to the buffer, so it is cleared before each use; keeping it
            // outside the loop reuses its memory.
            lowered.clear();
            unicode::append_lower(lowered, text);
            // A note that cannot be read, such as one over the size limit, fails the whole search
            // and is not skipped.
            if (lowered.find(query) == std::string::npos) {
                // Only a note whose path does not match is read.
                auto markdown = TAVRIK_TRY(reader.read(entry.path));
                lowered.clear();
                unicode::append_lower(lowered, markdown);
                if (lowered.find(query) == std::string::npos)
                    continue;
            }
        }
        // Tested before adding, so truncated means that one more match exists: exactly `limit`
        // matches give false. A search therefore goes on reading past a full list until it meets
        // another match or the end.
        if (notes.size() == limit) {
            truncated = true;
            break;
        }
        notes.push_back(std::move(text));
    }
    return Json::object({ { "notes", std::move(notes) }, { "truncated", truncated } });
}

} // namespace tavrik_core::ai
