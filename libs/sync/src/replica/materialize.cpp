// Write-back: the notebook folder brought in line with the documents. Every
// disk change of an entity is first persisted as its intent and then carried
// out by the replay, so a crash at any moment is finished or stopped safely
// by the next opening; a file changed behind the engine's back is never
// overwritten.
#include "tavrik_sync/replica.h"

#include "writing.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/unicode.h"
#include "tavrik_platform/fs.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/canvas_replica.h"

#include <algorithm>
#include <set>

namespace tavrik_sync::replica {

namespace {

Error materialize_failed(const tavrik_common::Error& error) { return Error::from(error); }

// "{stem} (conflict {id8}){ext}" in place of the path's last component.
std::string conflict_path(std::string_view path, std::string_view id)
{
    // The last dot splits the name, so "notes/a.tar.gz" with an id starting 12345678 becomes
    // "notes/a.tar (conflict 12345678).gz". A dot in first place starts no extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view stem = name;
    std::string_view extension;
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const bool readable = tavrik_common::unicode::valid_utf8(name);
    // A name that is not valid UTF-8 is replaced whole by "file" and its extension is dropped; the
    // id still tells such copies in one folder apart.
    if (stem.empty() || !readable)
        stem = "file";
    if (!readable)
        extension = {};
    return std::string(folder) + std::string(stem) + " (conflict " + std::string(id.substr(0, 8)) + ")"
        + std::string(extension);
}

// What the disk must hold for one entity.
struct Desired {
    // Bytes of a regular file; unset for a folder and for an entity that must not be on disk.
    std::optional<std::string> content;
    // Compared with the replica's disk_hash to see whether there is work; unset means that nothing
    // may stand on disk.
    std::optional<std::string> hash;
    bool directory = false;
};

// Without a target the result stays empty, which asks for removal. The canvas test comes before
// the kind, and the disk itself is not changed here.
Result<Desired> desired_state(Replica& replica, api::Api& api, const FileReplica& file,
    const tavrik_automerge::Document& document, const std::optional<std::string>& target)
{
    Desired desired;
    if (!target)
        return desired;
    auto kind_value = value(document, "kind");
    if (!kind_value)
        return kind_value.error();
    const std::string kind = kind_value->value_or(std::string());
    if (kind == "directory") {
        desired.directory = true;
        // This word stands in for a content hash. Replica::recover wants the same word for a
        // folder action, so the two must change together.
        desired.hash = "directory";
        return desired;
    }
    std::optional<std::string> canvas_base;
    if (canvas_replica::path_is_canvas(*target)) {
        auto base = canvas_replica::read(document, canvas_replica::BASE_KEY);
        if (!base)
            return base.error();
        canvas_base = std::move(*base);
    }
    // A canvas path whose document holds the base key is rendered from the document whatever its
    // kind; without that key the kind decides as for other files.
    if (canvas_base) {
        auto rendered = canvas_replica::render(document);
        if (!rendered)
            return rendered.error();
        desired.content = std::move(*rendered);
    } else if (kind == "blob") {
        auto blob = value(document, "blob");
        if (!blob)
            return blob.error();
        auto hash = value(document, "hash");
        if (!hash)
            return hash.error();
        const std::string blob_id = blob->value_or(std::string());
        const std::string checksum = hash->value_or(std::string());
        // Another writer may record the checksum in upper case; the bytes
        // on disk are the same attachment either way.
        if (target == file.disk_path && file.disk_hash
            && tavrik_common::unicode::equals_ascii_ignoring_case(*file.disk_hash, checksum)) {
            // The file is read and hashed again instead of trusting the recorded hash. If it was
            // edited meanwhile, the new hash differs from disk_hash, so materialize goes on to its
            // disk check and stops there; if not, neither a download nor a write follows.
            auto full = safe_path(replica.root, *target);
            if (!full)
                return full.error();
            auto bytes = tavrik_platform::read_regular_file(*full);
            if (!bytes)
                return materialize_failed(bytes.error());
            desired.content = std::move(*bytes);
        } else if (blob_id.empty()) {
            desired.content = std::string();
        } else {
            // Also reached when an unchanged attachment moves, because the reuse above needs the
            // target to be the present disk path.
            auto bytes = api.get_blob(replica.state.binding.notebook_id, blob_id, checksum);
            if (!bytes)
                return bytes.error();
            desired.content = std::move(*bytes);
        }
    } else if (kind == "text" || kind == "task") {
        // A missing text object is an error rather than an empty text, so an incomplete document
        // cannot blank a note on disk.
        if (!document.get("text"))
            return Error(texts::MISSING_TEXT_OBJECT);
        auto text = document.text("text");
        if (!text)
            return materialize_failed(text.error());
        if (kind == "text") {
            desired.content = std::move(*text);
        } else {
            auto rendered = render_task(document, *text);
            if (!rendered)
                return rendered.error();
            desired.content = std::move(*rendered);
        }
    } else {
        return Error(texts::UNSUPPORTED_FILE_KIND);
    }
    desired.hash = tavrik_sync::hash(*desired.content);
    return desired;
}

} // namespace

// Builds the header from keys whose values are JSON texts: "meta:title" fills the field "title",
// "property:p1" the property "p1". One value that does not parse fails the whole rendering, so no
// partial header is written.
Result<std::string> render_task(const tavrik_automerge::Document& document, std::string_view body)
{
    Json header = Json::object();
    std::map<std::string, Json> properties;
    for (const std::string& key : document.keys()) {
        const bool meta = key.starts_with("meta:");
        if (!meta && !key.starts_with("property:"))
            continue;
        auto text = value(document, key);
        if (!text)
            return text.error();
        if (!*text)
            continue;
        auto parsed = tavrik_common::parse_json(**text);
        if (!parsed)
            return materialize_failed(parsed.error());
        if (meta)
            header[key.substr(5)] = std::move(*parsed);
        else
            properties[key.substr(9)] = std::move(*parsed);
    }
    // The listed ids are replaced by the property objects themselves. With the list b, a, x and
    // the properties a, b, c the result is b, a, c: x has no object and is dropped, c is unlisted
    // and follows at the end. Erasing a used property keeps a repeated id from adding it twice.
    if (auto listed = header.find("properties"); listed != header.end() && listed->is_array()) {
        Json ordered = Json::array();
        for (const Json& id : *listed) {
            if (!id.is_string())
                continue;
            auto property = properties.find(id.get<std::string>());
            if (property == properties.end())
                continue;
            ordered.push_back(std::move(property->second));
            properties.erase(property);
        }
        for (auto& [id, property] : properties)
            ordered.push_back(std::move(property));
        *listed = std::move(ordered);
    }
    // The header must stay one HTML comment whatever its values hold.
    std::string out = "<!-- tavrik:task-file ";
    out += tavrik_common::write_comment_json(header);
    out += " -->\n";
    out += body;
    return out;
}

namespace {

// Whether `path` names a conflict copy of entity `id`.
bool conflict_copy(std::string_view path, std::string_view id)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The mark is searched for inside the name, not at its end, because conflict_path puts the
    // extension after it.
    return name.find(" (conflict " + std::string(id.substr(0, 8)) + ")") != std::string_view::npos;
}

} // namespace

// Fills the cache ahead of detail::materialize with the documents that differ from their disk
// state or have an intent pending. Conflict copies that are otherwise unchanged are left for
// materialize to load when it needs them.
Result<void> detail::load_changed(const State& state, Loaded& loaded)
{
    for (const auto& [id, file] : state.files) {
        if (file.doc == file.disk_doc && !file.intent)
            continue;
        auto document = load(file.doc);
        if (!document)
            return document.error();
        loaded.emplace(id, std::move(*document));
    }
    return {};
}

Result<void> Replica::materialize(api::Api& api)
{
    detail::Loaded loaded;
    return detail::materialize(*this, api, loaded, detail::FinalPersist::Own);
}

// Works in two passes: first each entity's claim is settled into one place, then the entities are
// brought to their places one by one. An error ends the run, but entities finished before it keep
// their new state, since each is persisted on its own.
Result<void> detail::materialize(Replica& replica, api::Api& api, Loaded& loaded, FinalPersist final_persist)
{
    State& state = replica.state;
    const auto load_into = [&](const std::string& id) -> Result<tavrik_automerge::Document*> {
        if (auto found = loaded.find(id); found != loaded.end())
            return &found->second;
        auto document = load(state.files.at(id).doc);
        if (!document)
            return document.error();
        return &loaded.emplace(id, std::move(*document)).first->second;
    };
    // An entity whose document is the one its disk fields came from (and
    // with no intent) claims its disk path, unless that is its conflict
    // copy; it needs no loading then. Every other document is read.
    const auto settled = [&](const std::string& id, const FileReplica& file) {
        // A conflict copy must be read because its disk path is not the path its document asks
        // for. That way it claims the plain path again and can move back once the other claimant
        // is gone.
        return !loaded.contains(id) && file.doc == file.disk_doc && !file.intent
            && (!file.disk_path || !conflict_copy(*file.disk_path, id));
    };

    // Claims and placement.
    std::map<std::string, std::vector<std::string>> claims;
    std::set<std::string> unread;
    for (const auto& [id, file] : state.files) {
        std::optional<std::string> claimed;
        if (settled(id, file)) {
            unread.insert(id);
            claimed = file.disk_path;
        } else {
            tavrik_automerge::Document* document = TAVRIK_TRY(load_into(id));
            auto deleted = value(*document, "deleted");
            if (!deleted)
                return deleted.error();
            auto path = value(*document, "path");
            if (!path)
                return path.error();
            if (*deleted != "true")
                claimed = std::move(*path);
        }
        if (!claimed)
            continue;
        // Claims are checked before the first disk change, so one invalid path stops the run with
        // the folder untouched.
        if (auto valid = validate_path(*claimed); !valid)
            return valid.error();
        claims[*claimed].push_back(id);
    }
    std::map<std::string, std::string> placement;
    // The first claimant in the order of state.files keeps the path. If 11111111 and 22222222 both
    // claim "a.md", the second is placed at "a (conflict 22222222).md".
    for (const auto& [path, ids] : claims)
        for (std::size_t i = 0; i < ids.size(); ++i)
            placement[ids[i]] = i == 0 ? path : conflict_path(path, ids[i]);

    // Deeper old places first, so a folder is left only once emptied.
    std::vector<std::string> order;
    order.reserve(state.files.size());
    for (const auto& [id, file] : state.files)
        order.push_back(id);
    // A path inside a folder is longer than the folder's own path: "a/b.md" has 6 characters and
    // "a" has 1, so the note goes first. Entities without a disk path count as 0 and come last.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const auto length = [&](const std::string& id) {
            const FileReplica& file = state.files.at(id);
            return file.disk_path ? file.disk_path->size() : std::size_t(0);
        };
        return length(a) > length(b);
    });

    // An unchanged entity's new document rides on the next persist of the
    // run; on its own it changes nothing on disk.
    bool unsaved = false;
    for (const std::string& id : order) {
        if (unread.contains(id)) {
            // Without a disk path it is deleted or placed nowhere: nothing
            // to do; in its place still: unchanged.
            const FileReplica& file = state.files.at(id);
            // The order of the tests matters: an unread entity without a disk path made no claim,
            // so placement.at would throw for it. An unread entity whose place went to another
            // claimant goes on and is moved.
            if (!file.disk_path || placement.at(id) == *file.disk_path)
                continue;
        }
        tavrik_automerge::Document& document = *TAVRIK_TRY(load_into(id));
        auto path = value(document, "path");
        if (!path)
            return path.error();
        // A document without a path made no claim either and has no entry in placement.
        if (!*path)
            continue;
        auto deleted = value(document, "deleted");
        if (!deleted)
            return deleted.error();
        std::optional<std::string> target;
        if (*deleted != "true")
            target = placement.at(id);

        auto desired = desired_state(replica, api, state.files.at(id), document, target);
        if (!desired)
            return desired.error();
        FileReplica& file = state.files.at(id);
        // Two unset values match as well, so a deleted entity that is already off the disk ends
        // here.
        if (target == file.disk_path && desired->hash == file.disk_hash) {
            if (file.disk_doc != file.doc) {
                file.disk_doc = file.doc;
                unsaved = true;
            }
            continue;
        }

        // Taken after desired_state, so a blob download does not hold the lock. It is kept for the
        // rest of this round and covers the disk check, the persist and the replay.
        auto hold = lock_local_io(replica.local_io);
        if (!hold)
            return hold.error();
        // Without this check a vanished root would be made anew by the folder creation that comes
        // with a write.
        auto root_status = tavrik_platform::status_no_follow(replica.root);
        if (!root_status)
            return materialize_failed(root_status.error());
        if (!root_status->is_directory())
            return Error(texts::ROOT_NOT_DIRECTORY);

        // When the replay is done, recover copies this document, path and hash into disk_doc,
        // disk_path and disk_hash.
        Intent intent { {}, file.doc, target, desired->hash };
        if (target) {
            auto present = disk_entry(replica.root, *target);
            if (!present)
                return present.error();
            const std::optional<std::string> found = detail::disk_hash(*present);
            // In its old place the file must still have the recorded hash, and one that has
            // disappeared counts as changed too. A new place must be empty, except that a folder
            // may take over an existing folder.
            if (target == file.disk_path) {
                if (found != file.disk_hash)
                    return Error(std::string(texts::CHANGED_DURING_SYNC) + *target);
            } else if (*present && !(desired->directory && (*present)->directory)) {
                return Error(std::string(texts::DESTINATION_EXISTS) + *target);
            }
            std::optional<std::string> bytes;
            if (desired->content)
                bytes = tavrik_common::base64_encode(*desired->content);
            intent.actions.push_back(Action { *target, found, std::move(bytes), desired->directory });
        }
        // The removal follows the write. Moving "a.md" to "b/a.md" first creates the new file and
        // then removes the old one, so a crash between the two leaves both rather than none.
        if (file.disk_path && file.disk_path != target)
            intent.actions.push_back(Action { *file.disk_path, file.disk_hash, std::nullopt, false });
        file.intent = std::move(intent);
        if (auto persisted = replica.persist(); !persisted) {
            // An intent whose write failed must not stay in memory, or a later recover would carry
            // it out.
            file.intent.reset();
            return persisted.error();
        }
        // The persist wrote the whole state, including the disk_doc values adopted in earlier
        // rounds.
        unsaved = false;
        // If the replay fails, the intent stays in the state and is tried again by the next
        // recover.
        if (auto replayed = replica.recover(); !replayed)
            return replayed.error();
    }
    // With another choice than Own, the adopted disk_doc values stay in memory until something
    // else persists the state.
    if (unsaved && final_persist == FinalPersist::Own)
        return replica.persist();
    return {};
}

} // namespace tavrik_sync::replica
