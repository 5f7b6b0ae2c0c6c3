/*
 * Turns one shared capture, a text with optional attachments, into an edit of a notebook document.
 * The import first checks its arguments, then stores the attachments, then for a task its task
 * file, and saves the document last. File names, the task ID and a marker comment all come from
 * the capture ID, so a repeated import either finds the marker and returns early or meets the
 * files it left before and accepts them if they are unchanged. The helpers clean up names and
 * titles so that they fit both a file name and a line of Markdown.
 */
#include "tavrik_core/capture.h"

#include "tavrik_common/json.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/links/links.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_markdown/unassigned.h"
#include "tavrik_notebook/path.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/tasks.h"

#include <optional>

namespace tavrik_core::capture {

namespace unicode = tavrik_common::unicode;
using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_notebook::NotebookPath;

namespace {

// Counted in code points, not bytes: a title of 100 four-byte characters keeps 400 bytes.
constexpr std::size_t SAFE_TITLE_CHARACTERS = 100;
constexpr std::size_t EXTENSION_CHARACTERS = 12;
constexpr std::string_view FALLBACK_TITLE = "Shared note";
constexpr std::string_view FALLBACK_EXTENSION = "bin";

Error invalid(std::string_view message) { return make_error(ErrorKind::InvalidInput, std::string(message)); }

// The 32 lower-case hexadecimal digits of a hyphenated (8-4-4-4-12) or plain
// UUID, either case.
std::optional<std::string> id_digits(std::string_view id)
{
    std::string digits;
    if (id.size() == 36) {
        for (std::size_t i = 0; i < id.size(); ++i) {
            // The comparison rejects both a missing hyphen and one in another place, so exactly 36
            // - 4 = 32 characters reach the digit check.
            bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen_place != (id[i] == '-'))
                return std::nullopt;
            if (!hyphen_place)
                digits.push_back(id[i]);
        }
    } else if (id.size() == 32) {
        digits.assign(id);
    } else {
        return std::nullopt;
    }
    for (char& c : digits) {
        if (tavrik_common::hex_digit_value(c) < 0)
            return std::nullopt;
        // Both spellings of an ID must give the same marker, task ID and file names, or a repeat
        // in the other case would be imported twice.
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return digits;
}

std::string lossy(std::string_view bytes)
{
    if (unicode::valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    std::size_t at = 0;
    while (at < bytes.size())
        unicode::append_utf8(out, unicode::next_code_point(bytes, at));
    return out;
}

// Replaced bytes make this text differ from the name on disk, so it is used for the returned value
// and not to open the file.
std::string path_text(const NotebookPath& path) { return lossy(path.as_path().native()); }

// The extension of an attachment's file name, as a path's extension reads:
// after the last "." of the last component, unless that dot starts it.
// Only its ASCII letters and digits are kept, at most twelve; "bin" when it
// has none, is not UTF-8 or keeps nothing (a name ending in "." would not
// survive every file system the notebook may be synchronised to).
std::string attachment_extension(std::string_view name)
{
    // Both separators count on every platform: "a.b\photo" is read as "photo" and has no
    // extension, rather than "b\photo".
    auto slash = name.find_last_of("/\\");
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = file.rfind('.');
    // In ".." the last dot is at index 1, so the test for a leading dot does not catch it and it
    // needs its own.
    if (dot == std::string_view::npos || dot == 0 || file == "..")
        return std::string(FALLBACK_EXTENSION);
    std::string_view extension = file.substr(dot + 1);
    if (!unicode::valid_utf8(extension))
        return std::string(FALLBACK_EXTENSION);
    std::string kept;
    // Other characters are skipped, not treated as the end: "photo.j-p_g" gives "jpg".
    for (char c : extension) {
        if (kept.size() == EXTENSION_CHARACTERS)
            break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            kept.push_back(c);
    }
    return kept.empty() ? std::string(FALLBACK_EXTENSION) : kept;
}

// Lower case is used for the comparison alone: "IMG.JPG" keeps "JPG" in its stored name and is
// still embedded as an image.
bool is_image(std::string_view extension)
{
    std::string lower = unicode::to_lower(extension);
    for (std::string_view image : { "png", "jpg", "gif", "jpeg", "webp", "heic", "heif" }) {
        if (lower == image)
            return true;
    }
    return false;
}

// The name as link text: bytes that are not UTF-8 become U+FFFD, as the
// note must stay UTF-8.
std::string link_label(std::string_view name)
{
    std::string label = lossy(name);
    // A bracket could end the label early and a line break would split it. "a[1].png" becomes "a 1
    // .png".
    for (char& c : label) {
        if (c == '[' || c == ']' || c == '\r' || c == '\n')
            c = ' ';
    }
    return label;
}

// Writes one attachment as a new file, or accepts the file an earlier
// import of the same capture left there with the same bytes.
tavrik_common::VoidResult store_attachment(const std::filesystem::path& path, std::string_view bytes)
{
    // Exclusive creation means an existing file is never overwritten; it can only be compared.
    auto created = tavrik_platform::create_exclusive(path);
    if (!created) {
        if (created.error().kind != ErrorKind::AlreadyExists)
            return std::move(created).error();
        // The status does not follow links, so a symbolic link is refused even when the file
        // behind it holds the same bytes.
        auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(path));
        if (status.is_directory() || status.is_symlink())
            return invalid("Shared attachment changed");
        auto existing = TAVRIK_TRY(tavrik_platform::read_regular_file(path));
        if (existing != bytes)
            return invalid("Shared attachment changed");
        return {};
    }
    tavrik_platform::File file = std::move(created).value();
    auto written = file.write_all(bytes);
    // Each step runs only when the one before it succeeded, so `written` ends up holding the first
    // failure. A partial file left behind would make the next import of this capture fail as
    // changed.
    if (written)
        written = file.sync();
    if (written)
        written = file.close();
    if (!written) {
        // No part of an attachment stays behind; a failed removal changes
        // nothing about the error to report.
        (void)tavrik_platform::remove_file(path);
        return written;
    }
    return {};
}

// Expects a title that went through safe_title, which drops line breaks and angle brackets; either
// could break the task line or start a comment ahead of the marker.
std::string task_line(std::string_view title, std::string_view id)
{
    tavrik_common::Json marker = tavrik_common::Json::object();
    marker["v"] = 3;
    marker["id"] = id;
    return "- [ ] " + std::string(title) + " <!-- tavrik:task " + tavrik_common::write_compact(marker) + " -->\n";
}

} // namespace

// Keeps up to 100 characters, leaving out control characters and those that file systems commonly
// refuse in names; what is left out does not count towards the limit. "a/b: c" becomes "ab c". The
// result is never empty, as the fallback title takes over.
std::string safe_title(std::string_view title)
{
    std::string kept;
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < title.size() && characters < SAFE_TITLE_CHARACTERS) {
        std::size_t start = at;
        char32_t c = unicode::next_code_point(title, at);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            continue;
        switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            continue;
        default:
            break;
        }
        // A decoded U+FFFD whose source bytes are not its own encoding stands for malformed input.
        // Writing the proper encoding instead of those bytes keeps the title valid UTF-8.
        if (c == 0xFFFD && title.substr(start, at - start) != "\xEF\xBF\xBD")
            kept.append("\xEF\xBF\xBD");
        else
            kept.append(title.substr(start, at - start));
        ++characters;
    }
    // Spaces go before dots, so " ..draft.. " becomes "draft". A title of dots alone ends up empty
    // and gets the fallback.
    std::string_view trimmed = unicode::trim(kept);
    while (!trimmed.empty() && trimmed.front() == '.')
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.')
        trimmed.remove_suffix(1);
    if (trimmed.empty())
        return std::string(FALLBACK_TITLE);
    return std::string(trimmed);
}

// Accepts an existing directory or creates a missing one. A symbolic link is refused even when it
// leads to a directory, so attachments are not written through it to another place. The parent has
// to be handled first, as import does.
VoidResult folder(const std::filesystem::path& path)
{
    auto status = tavrik_platform::status_no_follow(path);
    if (status) {
        if (status->is_directory())
            return {};
        return invalid("Capture assets require regular folders");
    }
    if (status.error().kind != ErrorKind::NotFound)
        return std::move(status).error();
    return tavrik_platform::make_directory(path);
}

// Returns the path of the document that holds the capture, also when an earlier import already put
// it there. `target` is ignored for "new", whose name comes from the title and the ID, and `title`
// has no effect for "append".
Result<std::string> import(const Notebook& notebook, std::string_view capture_id, std::string_view action,
    std::string_view target, std::string_view title, std::string_view text,
    const std::vector<CaptureAttachment>& attachments)
{
    auto digits = id_digits(capture_id);
    if (!digits)
        return invalid("Invalid capture ID");
    const bool is_new = action == "new";
    const bool is_task = action == "task";
    if (!is_new && !is_task && action != "append")
        return invalid("Invalid capture action");

    if (text.size() > MAX_TEXT_BYTES || attachments.size() > MAX_ATTACHMENTS)
        return invalid("Shared content is too large");
    std::size_t total = 0;
    for (const auto& attachment : attachments) {
        // Empty attachments are refused with the same message. Checking each size before adding it
        // keeps the sum within MAX_ATTACHMENTS times MAX_ATTACHMENT_BYTES.
        if (attachment.bytes.empty() || attachment.bytes.size() > MAX_ATTACHMENT_BYTES)
            return invalid("Shared content is too large");
        total += attachment.bytes.size();
    }
    if (total > MAX_ATTACHMENT_BYTES)
        return invalid("Shared content is too large");

    const std::string title_text = safe_title(title);
    // The title "Trip" with an ID starting 1a2b3c4d gives "Trip-1a2b3c4d.md". A repeat with the
    // same title arrives at the same name and so finds the note it created.
    const std::string name = is_new ? title_text + "-" + digits->substr(0, 8) + ".md" : std::string(target);
    auto path = TAVRIK_TRY(NotebookPath::make(std::string_view(name)));
    if (!path.is_markdown())
        return invalid("Capture requires a Markdown document");

    auto read = tavrik_storage::OpenDocument::read(notebook, path);
    // Only "new" may create the document; for the other actions a missing target is an error. The
    // second read gives the document object that the save at the end needs.
    if (!read && read.error().kind == ErrorKind::NotFound && is_new) {
        TAVRIK_TRY(notebook.create_document(path));
        read = tavrik_storage::OpenDocument::read(notebook, path);
    }
    auto document = TAVRIK_TRY(std::move(read));

    const std::string marker = "<!-- tavrik:capture " + *digits + " -->";
    // The marker is written by the final save, so finding it means the attachments and the task
    // file were dealt with before. Returning here keeps the content from being added twice.
    if (document.text().find(marker) != std::string::npos)
        return path_text(path);
    if (action == "append" && tavrik_markdown::task_list::is_task_list(document.text()))
        return invalid("Add a task to this task list instead");

    const std::string task_id = "tsk_" + *digits;
    std::string body(unicode::trim(text));
    if (!attachments.empty()) {
        const std::filesystem::path hidden = notebook.root() / tavrik_notebook::managed::METADATA_FOLDER;
        TAVRIK_TRY(folder(hidden));
        TAVRIK_TRY(folder(hidden / tavrik_notebook::managed::ATTACHMENTS));
    }
    // A task's description lives in its task file, whose links are read
    // relative to the tasks folder.
    const std::filesystem::path link_base = is_task ? std::filesystem::path(tavrik_notebook::managed::METADATA_FOLDER)
            / tavrik_notebook::managed::TASKS / (task_id + ".md")
                                                    : path.as_path();
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const auto& attachment = attachments[i];
        const std::string extension = attachment_extension(attachment.name);
        // The index keeps two attachments with equal names apart, and the ID and index are the
        // same on a repeat, which lets store_attachment recognise its earlier file.
        const std::string name = "share-" + *digits + "-" + std::to_string(i) + "." + extension;
        const std::filesystem::path relative = std::filesystem::path(tavrik_notebook::managed::METADATA_FOLDER)
            / tavrik_notebook::managed::ATTACHMENTS / name;
        TAVRIK_TRY(store_attachment(notebook.root() / relative, attachment.bytes));
        auto link = links::relative(link_base, relative);
        if (!link)
            return invalid("Invalid attachment link");
        // The blank line makes each link a paragraph of its own.
        body += "\n\n";
        if (is_image(extension))
            body += "!";
        body += "[" + link_label(attachment.name) + "](" + *link + ")";
    }

    std::string next = document.text();
    auto purpose = is_task ? tavrik_markdown::unassigned::Purpose::TaskList : tavrik_markdown::unassigned::Purpose::Note;
    if (auto chosen = tavrik_markdown::unassigned::choose(next, purpose))
        next = std::move(*chosen);
    // Ends an unfinished last line before the blank line is added: "a" becomes "a\n\n", while an
    // empty document becomes "\n".
    if (!next.empty() && !next.ends_with('\n'))
        next += '\n';
    next += '\n';

    if (!is_task) {
        next += body;
        next += '\n';
    } else {
        auto task = tavrik_markdown::task_file::TaskFile::make(task_id, title_text, false);
        task.body = body;
        if (auto fields = tavrik_markdown::task_fields::parse_document_task_fields(document.text()))
            tavrik_markdown::task_file::apply_task_fields(task, *fields);
        auto loaded = tavrik_storage::tasks::load(notebook.root(), task_id);
        if (loaded) {
            // A task file from an interrupted import is accepted only when it equals the one built
            // here. If it was edited in between, the import stops instead of overwriting the edit.
            if (!(loaded->task == task))
                return invalid("Shared task was already changed; review the pending capture");
        } else if (loaded.error().kind == ErrorKind::NotFound) {
            TAVRIK_TRY(tavrik_storage::tasks::create(notebook.root(), task));
        } else {
            return std::move(loaded).error();
        }
        next += task_line(title_text, task_id);
        if (auto updated = tavrik_markdown::tasks::update_task_reference(next, task))
            next = std::move(*updated);
    }

    // Marker and content go into the same save, which comes last. Until it succeeds, a repeat goes
    // through all the steps again.
    std::string final_text = marker + "\n" + next;
    auto saved = document.save(notebook, final_text);
    // The message survives but the kind becomes Other, so callers cannot tell save failures apart
    // by kind.
    if (!saved)
        return make_error(ErrorKind::Other, saved.error().message());
    return path_text(path);
}

} // namespace tavrik_core::capture
