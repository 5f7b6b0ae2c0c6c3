/*
 * Lists a notebook's tree, reads notes with their headings and backlinks, and creates or changes
 * notes. The tools that change an existing note share one path: read_guarded loads the text and
 * checks it against the arguments, the tool builds the complete new text in memory, and saved
 * receives it along with the text first read. Bad arguments therefore end a call before anything
 * is written. Creation differs: the document is made first, then filled by a save whose old text
 * is empty, and cleaned up if that save fails. No state is kept between calls.
 */
#include "note_tools.h"

#include "outline.h"
#include "steps.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_core/links/links.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/unassigned.h"
#include "tavrik_platform/fs.h"

namespace tavrik_core::ai::tools {

namespace unassigned = tavrik_markdown::unassigned;

namespace {

constexpr std::string_view PATCH_MISMATCH = "old_text must match exactly once";

// The folder flag is tested first, so a folder is reported as one whatever its name looks like.
Json folder_or_document(const tavrik_notebook::Entry& entry)
{
    if (entry.is_folder)
        return "folder";
    return entry.path.is_canvas() ? "canvas" : "note";
}

// The note's header lines that start with `prefix` removed: the header is
// the run of "<!-- tavrik:" and blank lines at the top; lines below it stay,
// whatever they start with.
std::string without_header_lines(std::string_view text, std::string_view prefix)
{
    std::string kept;
    kept.reserve(text.size());
    bool in_header = true;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t feed = text.find('\n', start);
        // A line keeps its '\n', so the kept lines join up to the original bytes; a last line
        // without one runs to the end of the text.
        std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        std::string_view line = text.substr(start, end - start);
        start = end;
        // A removed line does not end the header. With an icon line, a blank line, "Hello" and a
        // second icon line, the first is dropped, "Hello" ends the header, and the second stays.
        if (in_header && line.starts_with(prefix))
            continue;
        if (!line.starts_with(tavrik_markdown::COMMENT_PREFIX) && !tavrik_common::unicode::is_blank(line))
            in_header = false;
        kept.append(line);
    }
    return kept;
}

// The note tools' start: the "path" argument and the note's text.
struct Note {
    NotebookPath path;
    std::string text;
};

// The text returned is the very text that passed check. Callers must hand it on to saved unchanged
// as the old text, and edit a copy.
Result<Note> read_guarded(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto text = TAVRIK_TRY(read(notebook, note));
    TAVRIK_TRY(check(text, arguments));
    return Note { std::move(note), std::move(text) };
}

} // namespace

Result<Json> list_tree(const Json&, const Notebook& notebook)
{
    auto snapshot = TAVRIK_TRY(notebook.scan());
    Json entries = Json::array();
    ScanReader reader(notebook);
    for (const auto& entry : snapshot.entries) {
        Json item = Json::object();
        item["path"] = path_text(entry.path);
        item["kind"] = folder_or_document(entry);
        if (item["kind"] == "note") {
            // Only notes are read, as folders and canvases have no document kind here. A note that
            // cannot be read fails the whole listing.
            auto text = TAVRIK_TRY(reader.read(entry.path));
            item["document_kind"] = document_kind(text);
        }
        entries.push_back(std::move(item));
    }
    return Json::object({ { "entries", std::move(entries) } });
}

Result<Json> read_note(const Json& arguments, const Notebook& notebook)
{
    auto given = TAVRIK_TRY(string(arguments, "path"));
    auto text = TAVRIK_TRY(read(notebook, std::string_view(given)));
    Json result = Json::object();
    // Moved only now because read was given a view of this string. The result repeats the path as
    // the caller spelled it.
    result["path"] = std::move(given);
    result["document_kind"] = document_kind(text);
    result["revision"] = revision(text);
    // The text is moved last, after its kind and revision have been computed from it.
    result["markdown"] = std::move(text);
    return result;
}

Result<Json> get_document_info(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto text = TAVRIK_TRY(read(notebook, note));
    Json headings = Json::array();
    for (auto& heading : outline::headings(text)) {
        headings.push_back(Json::object(
            { { "level", heading.level }, { "offset", heading.offset }, { "text", std::move(heading.text) } }));
    }
    auto backlinks = TAVRIK_TRY(links::backlinks(notebook, note));
    Json result = Json::object();
    result["path"] = path_text(note);
    result["document_kind"] = document_kind(text);
    result["revision"] = revision(text);
    result["headings"] = std::move(headings);
    result["backlinks"] = std::move(backlinks);
    return result;
}

// The arguments are all checked before create_document, so a refused call leaves no file behind.
Result<Json> create_note(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(path(arguments));
    auto markdown = TAVRIK_TRY(string(arguments, "markdown"));
    if (markdown.find('\0') != std::string::npos)
        return invalid("Markdown cannot contain NUL");
    auto requested = arguments.find("document_kind");
    if (requested != arguments.end()) {
        const bool known = requested->is_string()
            && (*requested == "note" || *requested == "task_list" || *requested == "unassigned");
        if (!known)
            return invalid("Invalid document_kind");
        std::string_view own = document_kind(markdown);
        std::string_view wanted = requested->get_ref<const std::string&>();
        // Plain text has the kind "note", so a request for "task_list" puts that marker line on
        // top. Text already marked "unassigned" but requested as "note" is refused rather than
        // having its marker changed.
        if (own != wanted) {
            if (own != "note")
                return invalid("Markdown marker conflicts with document_kind");
            std::string_view marker
                = wanted == "unassigned" ? unassigned::MARKER_LINE : tavrik_markdown::task_list::MARKER_LINE;
            markdown = std::string(marker) + "\n" + markdown;
        }
    }
    // A failure returns at once, so the cleanup below is reached only for a document this call
    // created.
    TAVRIK_TRY(notebook.create_document(note));
    auto outcome = save_note(notebook, note, markdown, "");
    if (outcome)
        return std::move(outcome).value();
    auto failure = std::move(outcome).error();
    // A failed call leaves no new empty note behind. A save that wrote (its
    // tasks were not committed) keeps what it wrote.
    if (!failure.written) {
        if (auto file = notebook.resolve_existing(note)) {
            auto status = tavrik_platform::status_no_follow(*file);
            // Only an empty regular file is removed; a link or a file that has gained content
            // stays. The outcome of the removal is ignored so that the caller gets the error of
            // the save.
            if (status && status->is_regular() && status->size == 0)
                (void)tavrik_platform::remove_file(*file);
        }
    }
    return std::move(failure.error);
}

Result<Json> write_note(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(read_guarded(arguments, notebook));
    auto markdown = TAVRIK_TRY(string(arguments, "markdown"));
    return saved(notebook, note.path, markdown, note.text);
}

Result<Json> patch_note(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(read_guarded(arguments, notebook));
    auto old_text = TAVRIK_TRY(string(arguments, "old_text"));
    // An empty string is found at offset 0 of any text, so it would pass as a match and insert
    // new_text at the top.
    if (old_text.empty())
        return invalid(std::string(PATCH_MISMATCH));
    std::size_t first = note.text.find(old_text);
    // The second search starts behind the first match. For "cat" in "cat cat" the first is at 0,
    // the search from 3 finds another at 4, and the patch is refused as ambiguous.
    if (first == std::string::npos || note.text.find(old_text, first + old_text.size()) != std::string::npos)
        return invalid(std::string(PATCH_MISMATCH));
    auto new_text = TAVRIK_TRY(string(arguments, "new_text"));
    std::string markdown = note.text;
    markdown.replace(first, old_text.size(), new_text);
    return saved(notebook, note.path, markdown, note.text);
}

Result<Json> choose_document_kind(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(read_guarded(arguments, notebook));
    auto kind = TAVRIK_TRY(string(arguments, "document_kind"));
    // "unassigned" is no valid choice here: the tool gives a document its purpose and cannot take
    // it away.
    if (kind != "note" && kind != "task_list")
        return invalid("Choose note or task_list");
    const auto purpose = kind == "note" ? unassigned::Purpose::Note : unassigned::Purpose::TaskList;
    auto chosen = unassigned::choose(note.text, purpose);
    if (!chosen)
        return invalid("Document already has a purpose");
    return saved(notebook, note.path, *chosen, note.text);
}

Result<Json> set_note_metadata(const Json& arguments, const Notebook& notebook)
{
    auto note = TAVRIK_TRY(read_guarded(arguments, notebook));
    // Both keys edit this copy and it is saved once after the loop, so an invalid cover also
    // discards the icon change.
    std::string markdown = note.text;
    // The cover comes second so that its line ends up first.
    for (std::string_view key : { "icon", "cover" }) {
        auto value = arguments.find(key);
        // An absent key leaves its line alone, null removes it, and a string replaces it.
        if (value == arguments.end())
            continue;
        if (!value->is_string() && !value->is_null())
            return invalid("Metadata must be string or null");
        // The closing space keeps a key from matching a longer one that begins with the same
        // letters.
        const std::string prefix = std::string(tavrik_markdown::COMMENT_PREFIX) + std::string(key) + " ";
        markdown = without_header_lines(markdown, prefix);
        if (value->is_null())
            continue;
        const auto& given = value->get_ref<const std::string&>();
        Json metadata = Json::object({ { "v", 1 } });
        if (key == "icon") {
            metadata["emoji"] = given;
        } else {
            // Called only for its failure, which ends the call before a cover is recorded; the
            // metadata stores the bare name, not this path.
            TAVRIK_TRY(asset(notebook, std::string(tavrik_notebook::managed::METADATA_FOLDER) + "/"
                    + std::string(tavrik_notebook::managed::IMAGES) + "/" + given));
            metadata["image"] = given;
        }
        markdown = prefix + tavrik_common::write_comment_json(metadata) + " -->\n" + markdown;
    }
    return saved(notebook, note.path, markdown, note.text);
}

} // namespace tavrik_core::ai::tools
