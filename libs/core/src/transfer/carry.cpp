// What a moved text refers to: the files its links name, found without
// following links or leaving the notebook, and the task files of its tasks.
#include "detail.h"

#include "tavrik_core/links/links.h"

#include "tavrik_common/unicode.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <cctype>

namespace tavrik_core::transfer::detail {

using tavrik_common::ErrorKind;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
namespace managed = tavrik_notebook::managed;

namespace {

// Compares just the last three bytes, so "Plan.MD" counts, and so does a file named only ".md".
bool ends_with_md(std::string_view path)
{
    if (path.size() < 3)
        return false;
    std::string_view tail = path.substr(path.size() - 3);
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

// Destinations this step leaves alone: notes (their links are rewritten
// separately), anchors, absolute paths and anything with a scheme or drive.
bool carries_nothing(std::string_view destination, std::string_view path_part)
{
    // The tests see the destination while it is still percent-encoded. A colon written as "%3A"
    // therefore gets past this one, and rewrite_images looks for a drive again after decoding.
    return path_part.empty() || ends_with_md(path_part) || destination.starts_with('#') || destination.starts_with('/')
        || path_part.find(':') != std::string_view::npos;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// "C:" as a first step: a drive, which names nothing in a notebook.
bool is_drive(std::string_view step)
{
    return step.size() == 2 && step[1] == ':' && std::isalpha(static_cast<unsigned char>(step[0]));
}

// The steps of a decoded path, "/" and "\" both separating them.
std::vector<std::string_view> steps_of(std::string_view decoded)
{
    // The steps are views into `decoded`, so the decoded string has to outlive them.
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    // Runs one position past the end so that the last step is closed too. Empty steps are dropped:
    // "a//b\c" gives "a", "b" and "c".
    for (std::size_t i = 0; i <= decoded.size(); ++i) {
        if (i == decoded.size() || is_separator(decoded[i])) {
            if (i > start)
                steps.push_back(decoded.substr(start, i - start));
            start = i + 1;
        }
    }
    return steps;
}

// The components of `path` after those of `root`; `path` lies under `root`.
std::vector<std::string> components_below(const std::filesystem::path& root, const std::filesystem::path& path)
{
    // With root "/n" and path "/n/a/b" this is 2 ("/" and "n"), which leaves "a" and "b". When
    // both are the same folder the result is empty.
    auto root_size = std::distance(root.begin(), root.end());
    std::vector<std::string> out;
    auto it = path.begin();
    std::advance(it, root_size);
    for (; it != path.end(); ++it) {
        if (!it->empty())
            out.push_back(it->string());
    }
    return out;
}

// Looks at the first two components and no further, so the two managed folders themselves count as
// well as whatever lies below them.
bool is_managed(const std::filesystem::path& relative)
{
    auto it = relative.begin();
    if (it == relative.end() || *it != managed::METADATA_FOLDER)
        return false;
    ++it;
    return it != relative.end() && (*it == managed::IMAGES || *it == managed::ATTACHMENTS);
}

// Refuses whatever would make the walk in resolve_image leave its path: a root component is "/",
// and ".." would climb out of the folder just checked.
bool plain_name(const std::filesystem::path& component)
{
    const std::string& name = component.native();
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The task module reports a broken tasks folder or file as invalid data;
// for a move they are the caller's input, refused before anything is written.
Error as_invalid_input(Error error)
{
    // The match is on the exact message text, so these strings must stay equal to those of the
    // task module. Other invalid data keeps its kind, and the message is passed on unchanged.
    if (error.kind == ErrorKind::InvalidData
        && (error.message == "Task directory is not a regular folder" || error.message == "Task file is a symlink"
            || error.message == "Invalid task file"))
        error.kind = ErrorKind::InvalidInput;
    return error;
}

} // namespace

Error invalid(std::string message)
{
    return tavrik_common::make_error(ErrorKind::InvalidInput, std::move(message));
}

// Compares names without touching the disk, so ".." and links are not resolved. "/n/ab" is not
// inside "/n/a", although the string begins that way.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& start)
{
    auto p = path.begin();
    for (auto s = start.begin(); s != start.end(); ++s, ++p) {
        // A trailing separator shows as an empty last component.
        if (s->empty() && std::next(s) == start.end())
            return true;
        if (p == path.end() || *p != *s)
            return false;
    }
    return true;
}

Result<std::string> relative_path(const std::filesystem::path& folder, const std::filesystem::path& target)
{
    // Empty components are left out, since a trailing separator on the folder would otherwise
    // count as one more level and add a "..".
    std::vector<std::string> base;
    for (const auto& component : folder) {
        if (!component.empty())
            base.push_back(component.native());
    }
    std::vector<std::string> goal;
    for (const auto& component : target) {
        if (!component.empty())
            goal.push_back(component.native());
    }
    // From "/b/notes/x" to "/b/img/p.png" the shared start is "/" and "b". Two folder components
    // remain, so the link is "../../img/p.png".
    std::size_t common = 0;
    while (common < base.size() && common < goal.size() && base[common] == goal[common])
        ++common;
    std::string link;
    // The UTF-8 check covers the steps that enter the link; a shared start that is not UTF-8 does
    // no harm.
    auto append = [&link](std::string_view step) -> VoidResult {
        if (!tavrik_common::unicode::valid_utf8(step))
            return invalid("Non-UTF-8 image path");
        if (!link.empty())
            link.push_back('/');
        link.append(step);
        return {};
    };
    for (std::size_t i = common; i < base.size(); ++i)
        TAVRIK_TRY(append(".."));
    for (std::size_t i = common; i < goal.size(); ++i)
        TAVRIK_TRY(append(goal[i]));
    return link;
}

Result<std::filesystem::path> resolve_image(const std::filesystem::path& root, const std::filesystem::path& relative)
{
    if (is_managed(relative)) {
        std::filesystem::path current = root;
        for (auto it = relative.begin(); it != relative.end(); ++it) {
            if (!plain_name(*it))
                return invalid("Invalid managed image path");
            current /= *it;
            // Checked at every level before going deeper, so a link in the middle of the path is
            // refused and not passed through. A missing component ends the walk with the error of
            // this call.
            auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(current));
            if (status.is_symlink())
                return invalid("Image path contains a symlink");
            bool last = std::next(it) == relative.end();
            if (last && !status.is_regular())
                return invalid("Referenced image is not a file");
            if (!last && !status.is_directory())
                return invalid("Image parent is not a folder");
        }
        return current;
    }
    auto notebook = TAVRIK_TRY(Notebook::open(root));
    auto path = TAVRIK_TRY(NotebookPath::make(relative));
    auto absolute = TAVRIK_TRY(notebook.resolve_existing(path));
    // An existing path may still be a folder, which cannot be carried as a file.
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(absolute));
    if (!status.is_regular())
        return invalid("Referenced image is not a file");
    return absolute;
}

Result<std::string> rewrite_images(std::string_view text, const Move& move, const TextPaths& paths,
    CarriedFiles& carried)
{
    std::string out(text);
    auto found = links::destinations(text);
    // Goes from the last link to the first. The ranges are offsets into `text`, and a replacement
    // of another length shifts only what comes after it, so the earlier ranges still fit `out`.
    for (auto destination = found.rbegin(); destination != found.rend(); ++destination) {
        auto [path_part, suffix] = links::split(destination->text);
        if (carries_nothing(destination->text, path_part))
            continue;
        auto decoded = links::decode(path_part);
        if (!decoded)
            return invalid("Invalid image URL encoding");

        // Links are read from the text's old folder and written for its new one, `paths.final`.
        const std::filesystem::path owner = paths.source.parent_path();
        if (owner.empty() || !starts_with(owner, move.source_root))
            return invalid("Image owner is outside the notebook");
        auto steps = steps_of(*decoded);
        // A root ("\\x.png") or a drive names nothing inside the notebook.
        if (is_separator(decoded->front()) || (!steps.empty() && is_drive(steps.front())))
            continue;
        // Used as a stack that starts at the owner's folder: in "a/b", the link "../img/p.png"
        // drops "b" and gives "a/img/p.png".
        std::vector<std::string> parts = components_below(move.source_root, owner);
        for (std::string_view step : steps) {
            if (step == ".")
                continue;
            if (step == "..") {
                // Refused at the step that climbs above the root, even if later steps would come
                // back in.
                if (parts.empty())
                    return invalid("Image reference escapes the notebook");
                parts.pop_back();
                continue;
            }
            parts.emplace_back(step);
        }
        std::filesystem::path relative;
        for (const auto& part : parts)
            relative /= part;

        // Resolved before anything is added to `carried`, so a missing file or a folder fails here
        // and never becomes a member.
        const std::filesystem::path source = TAVRIK_TRY(resolve_image(move.source_root, relative));
        std::filesystem::path location;
        // With the entry going from "/s/trip" to "/d/old/trip", "/s/trip/img/p.png" is found at
        // "/d/old/trip/img/p.png". It moves with the entry and needs no separate copy.
        if (starts_with(source, move.entry_source)) {
            location = move.entry_final / source.lexically_relative(move.entry_source);
        } else {
            // The dots are already worked out of `relative`, so two links that spell the same path
            // differently add one member to the set.
            carried.insert(relative);
            location = move.destination_root / relative;
        }

        const std::filesystem::path folder = paths.final.parent_path();
        if (folder.empty())
            return invalid("Missing source parent");
        // Only the path was decoded, so only the path is encoded again. The suffix goes back as it
        // was written.
        std::string link = links::encode(TAVRIK_TRY(relative_path(folder, location)));
        link.append(suffix);
        out.replace(destination->range.start, destination->range.size(), link);
    }
    return out;
}

Result<std::filesystem::path> task_path(const std::filesystem::path& root, std::string_view id)
{
    auto path = tavrik_storage::tasks::path(root, id);
    if (!path)
        return as_invalid_input(std::move(path).error());
    return std::move(path).value();
}

Result<LoadedTask> load_task(const std::filesystem::path& root, std::string_view id)
{
    auto loaded = tavrik_storage::tasks::load(root, id);
    if (!loaded)
        return as_invalid_input(std::move(loaded).error());
    // Text and parsed task come from the same load, so they describe the same state of the file.
    return LoadedTask { std::move(loaded->task), std::move(loaded->text) };
}

} // namespace tavrik_core::transfer::detail
