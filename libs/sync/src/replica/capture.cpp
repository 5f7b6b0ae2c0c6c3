// Capture: the notebook folder as it is now, turned into changes of the
// entities' documents and queued as outgoing operations. The folder is only
// read, and only while walking it under the notebook lock; the document work
// and the uploads run on the bytes read.
#include "tavrik_sync/replica.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/canvas_replica.h"
#include "tavrik_sync/detail/testing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>

namespace tavrik_sync::replica {

namespace fs = std::filesystem;
using tavrik_core::canvas::Board;

namespace {

Error failed(const tavrik_common::Error& error) { return Error::from(error); }

constexpr std::string_view PRIVATE = ".tavrik";
constexpr std::string_view TASKS = ".tavrik/tasks/";
constexpr std::string_view TASK_HEADER_PREFIX = "<!-- tavrik:task-file ";
constexpr std::string_view TASK_HEADER_SUFFIX = " -->";

std::atomic<std::chrono::milliseconds::rep> persist_interval { 1000 };

// One entity to record: a present entry (path and what was read) or, with
// neither, a deletion.
struct Item {
    std::string entity;
    std::optional<std::string> path;
    const Disk* disk = nullptr;
};

bool lowercase_ends_with(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool is_markdown(std::string_view path)
{
    return lowercase_ends_with(path, ".md") && (!path.starts_with(".tavrik/") || path.starts_with(TASKS));
}

std::optional<Board> decode_board(std::string_view bytes)
{
    if (!tavrik_common::unicode::valid_utf8(bytes))
        return std::nullopt;
    auto board = Board::decode(bytes);
    if (!board)
        return std::nullopt;
    return std::move(*board);
}

// A regular file listed in the folder open as `folder`, read as disk_entry
// reads it: nothing when it vanished, a folder record when a folder took its
// place, the bytes of a regular file of at most MAX_FILE_SIZE. Opening it
// relative to the folder (not following a link) spares the per-file path
// lookups that dominate a walk over unchanged files.
Result<std::optional<Disk>> read_listed(const tavrik_platform::File& folder, std::string_view name)
{
    const int fd = ::openat(folder.fd(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::optional<Disk>();
        if (error == ELOOP)
            return Error(texts::SYMBOLIC_LINK);
        return failed(tavrik_common::Error::from_errno(error));
    }
    tavrik_platform::File file(fd);
    auto status = file.status();
    if (!status)
        return failed(status.error());
    if (status->is_directory())
        return std::optional<Disk>(Disk { {}, true });
    if (!status->is_regular() || status->size > MAX_FILE_SIZE)
        return Error(texts::FILE_TOO_LARGE);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(tavrik_common::Error::from_errno(errno));
    auto bytes = file.read_all();
    if (!bytes)
        return failed(bytes.error());
    // The file may have grown between the look and the read.
    if (bytes->size() > MAX_FILE_SIZE)
        return Error(texts::FILE_TOO_LARGE);
    return std::optional<Disk>(Disk { std::move(*bytes), false });
}

// The folder at a relative path, checked once for links on the way as
// disk_entry checks each path; its files are then read relative to it.
Result<std::optional<tavrik_platform::File>> open_folder(const fs::path& root, const std::string& folder)
{
    fs::path full = root;
    for (std::size_t start = 0; start < folder.size();) {
        const std::size_t slash = std::min(folder.find('/', start), folder.size());
        full /= folder.substr(start, slash - start);
        start = slash + 1;
        auto status = tavrik_platform::status_no_follow(full);
        if (!status) {
            if (status.error().kind == tavrik_common::ErrorKind::NotFound)
                return std::optional<tavrik_platform::File>();
            return failed(status.error());
        }
        if (status->is_symlink())
            return Error(texts::SYMBOLIC_LINK);
    }
    const int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::optional<tavrik_platform::File>();
        if (error == ELOOP)
            return Error(texts::SYMBOLIC_LINK);
        return failed(tavrik_common::Error::from_errno(error));
    }
    return std::optional<tavrik_platform::File>(tavrik_platform::File(fd));
}

// Every synchronised entry below the root by relative path. Hidden names are
// skipped at every depth; of ".tavrik" only the attachment, image and task
// folders are walked, and those folders themselves are no entities.
Result<void> scan(const fs::path& root, std::map<std::string, Disk>& found)
{
    std::vector<std::string> folders { std::string() };
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        auto entries = tavrik_platform::list_directory(folder.empty() ? root : root / folder);
        if (!entries)
            return failed(entries.error());
        std::optional<tavrik_platform::File> opened;
        for (const tavrik_platform::DirectoryEntry& entry : *entries) {
            if (!tavrik_common::unicode::valid_utf8(entry.name))
                return Error(texts::NON_UTF8_NAME);
            std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
            if (folder.empty() && entry.name == PRIVATE) {
                if (entry.type != tavrik_platform::FileType::Directory)
                    return Error(texts::INVALID_PRIVATE_DIRECTORY);
                folders.push_back(std::move(path));
                continue;
            }
            if (folder == PRIVATE && entry.name != "attachments" && entry.name != "images" && entry.name != "tasks")
                continue;
            if (entry.name.starts_with('.'))
                continue;
            if (entry.type == tavrik_platform::FileType::Symlink)
                return Error(std::string(texts::REMOVE_SYMBOLIC_LINK) + path);
            if (entry.type == tavrik_platform::FileType::Directory) {
                if (folder != PRIVATE)
                    found.emplace(path, Disk { {}, true });
                folders.push_back(std::move(path));
                continue;
            }
            std::optional<Disk> read;
            if (entry.type == tavrik_platform::FileType::Regular) {
                if (auto valid = validate_path(path); !valid)
                    return valid.error();
                if (!opened) {
                    auto folder_file = open_folder(root, folder);
                    if (!folder_file)
                        return folder_file.error();
                    if (!*folder_file)
                        break; // the folder vanished since it was listed
                    opened = std::move(*folder_file);
                }
                auto listed = read_listed(*opened, entry.name);
                if (!listed)
                    return listed.error();
                read = std::move(*listed);
            } else {
                // Devices, sockets and pipes are never opened.
                auto looked = disk_entry(root, path);
                if (!looked)
                    return looked.error();
                read = std::move(*looked);
            }
            if (read)
                found.emplace(std::move(path), std::move(*read));
        }
    }
    return {};
}

} // namespace

void detail::set_capture_persist_interval(std::chrono::milliseconds interval) { persist_interval = interval.count(); }

std::string Disk::hash() const { return directory ? std::string("directory") : tavrik_sync::hash(bytes); }

std::optional<TaskHeader> task_header(std::string_view path, std::string_view text)
{
    if (path.size() < TASKS.size() || !path.starts_with(TASKS))
        return std::nullopt;
    const std::size_t line_feed = text.find('\n');
    std::string_view line = text.substr(0, line_feed);
    const std::string_view body = line_feed == std::string_view::npos ? std::string_view() : text.substr(line_feed + 1);
    while (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.size() <= 25 || !line.starts_with(TASK_HEADER_PREFIX) || !line.ends_with(TASK_HEADER_SUFFIX))
        return std::nullopt;
    const std::string_view inner
        = line.substr(TASK_HEADER_PREFIX.size(), line.size() - TASK_HEADER_PREFIX.size() - TASK_HEADER_SUFFIX.size());
    auto header = tavrik_common::parse_json(inner);
    if (!header || !header->is_object())
        return std::nullopt;
    return TaskHeader { std::move(*header), std::string(body) };
}

Result<void> update_metadata(tavrik_automerge::Document& document, const Json& header)
{
    Json fields = header;
    std::map<std::string, std::string> wanted;
    if (auto properties = fields.find("properties"); properties != fields.end() && properties->is_array()) {
        Json ids = Json::array();
        for (const Json& property : *properties) {
            if (!property.is_object())
                return Error(texts::TASK_PROPERTY_WITHOUT_ID);
            auto id = property.find("id");
            if (id == property.end() || !id->is_string())
                return Error(texts::TASK_PROPERTY_WITHOUT_ID);
            wanted["property:" + id->get<std::string>()] = tavrik_common::write_compact(property);
            ids.push_back(*id);
        }
        *properties = std::move(ids);
    }
    for (const auto& [key, value] : fields.items())
        wanted["meta:" + key] = tavrik_common::write_compact(value);
    for (const std::string& key : document.keys())
        if ((key.starts_with("meta:") || key.starts_with("property:")) && !wanted.contains(key))
            if (auto removed = document.del(key); !removed)
                return failed(removed.error());
    for (const auto& [key, text] : wanted) {
        auto stored = value(document, key);
        if (!stored)
            return stored.error();
        if (*stored == text)
            continue;
        if (auto put = document.put_str(key, text); !put)
            return failed(put.error());
    }
    return {};
}

Result<void> Replica::enqueue(std::string_view entity, const tavrik_automerge::Change& change)
{
    const std::string_view bytes = change.bytes();
    const std::string digest = tavrik_sync::hash(bytes);
    const std::uint64_t count = std::max<std::uint64_t>(1, (bytes.size() + CHUNK_BYTES - 1) / CHUNK_BYTES);
    // All chunks or none: a change queued in part could never be assembled.
    if (std::numeric_limits<std::uint64_t>::max() - state.sequence < count)
        return Error(texts::SEQUENCE_EXHAUSTED);
    for (std::uint64_t index = 0; index < count; ++index) {
        ++state.sequence;
        Json payload = Json::object();
        payload["v"] = 1;
        payload["engine"] = ENGINE;
        payload["entity"] = entity;
        payload["change"] = digest;
        payload["index"] = index;
        payload["count"] = count;
        payload["data"] = tavrik_common::base64_encode(bytes.substr(index * CHUNK_BYTES, CHUNK_BYTES));
        state.pending.push_back(Operation { tavrik_common::uuid_v4(), std::to_string(state.sequence), std::move(payload) });
    }
    return {};
}

namespace {

// Loaded documents of long texts, kept between captures (and between the
// replicas a process opens one after another) beside the saved text they
// match: a small edit of a long note then costs the edit, not a load that
// decodes and verifies its whole history again. A document is taken only
// for exactly the saved text it was saved as, so a record that a peer's
// changes, a failed run or another process changed simply loads again. A
// taken document leaves the cache; it comes back only after a successful
// edit, so one half edited never returns.
class DocumentCache {
public:
    // Loading a text shorter than this is quick enough.
    static constexpr std::size_t MIN_TEXT = 64 * 1024;
    // A loaded text takes tens of bytes a character (however well its saved
    // form compresses): a long note or two at most.
    static constexpr std::size_t MAX_TEXT = 2 * 1024 * 1024;
    static constexpr std::size_t MAX_ENTRIES = 4;

    std::optional<tavrik_automerge::Document> take(const std::string& key, std::string_view saved)
    {
        std::lock_guard lock(m_mutex);
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
            if (entry->key != key)
                continue;
            std::optional<tavrik_automerge::Document> found;
            if (entry->saved == saved)
                found = std::move(entry->document);
            m_total -= entry->text;
            m_entries.erase(entry);
            return found;
        }
        return std::nullopt;
    }

    // `text`: the length of the document's text, what its size in memory
    // follows.
    void keep(std::string key, std::string_view saved, std::size_t text, tavrik_automerge::Document document)
    {
        if (text < MIN_TEXT || text > MAX_TEXT)
            return;
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& entry) {
            if (entry.key != key)
                return false;
            m_total -= entry.text;
            return true;
        });
        m_entries.push_back(Entry { std::move(key), std::string(saved), text, std::move(document) });
        m_total += text;
        while (m_entries.size() > MAX_ENTRIES || m_total > MAX_TEXT) {
            m_total -= m_entries.front().text;
            m_entries.pop_front();
        }
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_total = 0;
    }

private:
    struct Entry {
        std::string key;
        std::string saved;
        std::size_t text = 0;
        tavrik_automerge::Document document;
    };
    std::mutex m_mutex;
    std::list<Entry> m_entries; // least recently kept first
    std::size_t m_total = 0;
};

DocumentCache& document_cache()
{
    static DocumentCache cache;
    return cache;
}

std::string cache_key(const Replica& replica, std::string_view entity, std::string_view which)
{
    std::string key = replica.state_path.native();
    key.append(1, '\0').append(entity).append(1, '\0').append(which);
    return key;
}

// The document saved as `saved`, from the cache when it holds it.
Result<tavrik_automerge::Document> load_cached(const std::string& key, std::string_view saved)
{
    if (auto cached = document_cache().take(key, saved))
        return std::move(*cached);
    return load(saved);
}

// Records one item into its entity's documents and queues the changes; the
// entity's record in `replica.state.files` is replaced only on success.
Result<void> apply_item(Replica& replica, api::Api& api, const Item& item)
{
    State& state = replica.state;
    FileReplica record;
    if (auto found = state.files.find(item.entity); found != state.files.end())
        record = found->second;
    const std::string disk_key = cache_key(replica, item.entity, "disk_doc");
    auto disk_doc = load_cached(disk_key, record.disk_doc);
    if (!disk_doc)
        return disk_doc.error();
    disk_doc->set_actor_random();
    const std::vector<tavrik_automerge::ChangeHash> heads = disk_doc->heads();
    const auto put = [&](std::string_view key, std::string_view text) -> Result<void> {
        if (auto written = disk_doc->put_str(key, text); !written)
            return failed(written.error());
        return {};
    };

    std::string disk_hash;
    std::size_t text_length = 0; // of a note's text, what the cache weighs
    if (!item.disk) {
        if (auto written = put("deleted", "true"); !written)
            return written;
    } else {
        const Disk& entry = *item.disk;
        const std::string& path = *item.path;
        disk_hash = entry.hash();
        std::optional<Board> board;
        if (!entry.directory && canvas_replica::path_is_canvas(path)) {
            board = decode_board(entry.bytes);
            if (!board) {
                auto known = canvas_replica::supported(*disk_doc);
                if (!known)
                    return known.error();
                if (*known)
                    return Error(std::string(texts::INVALID_CANVAS_KEPT) + path);
            }
        }
        if (!board || record.disk_path != path)
            if (auto written = put("path", path); !written)
                return written;
        if (board) {
            auto deleted = value(*disk_doc, "deleted");
            if (!deleted)
                return deleted.error();
            if (*deleted != "false")
                if (auto written = put("deleted", "false"); !written)
                    return written;
        } else if (auto written = put("deleted", "false"); !written) {
            return written;
        }

        if (entry.directory) {
            if (auto written = put("kind", "directory"); !written)
                return written;
        } else if (board) {
            // A board first stored as an attachment keeps what it was then
            // as the baseline, so that older edits merge field by field.
            std::optional<Board> base;
            auto known = canvas_replica::supported(*disk_doc);
            if (!known)
                return known.error();
            if (!*known) {
                auto kind = value(*disk_doc, "kind");
                if (!kind)
                    return kind.error();
                auto stored_hash = value(*disk_doc, "hash");
                if (!stored_hash)
                    return stored_hash.error();
                if (*kind == "blob" && *stored_hash) {
                    if (**stored_hash == disk_hash) {
                        base = board->clone();
                    } else {
                        auto blob = value(*disk_doc, "blob");
                        if (!blob)
                            return blob.error();
                        if (*blob && !(*blob)->empty()) {
                            auto bytes = api.get_blob(state.binding.notebook_id, **blob, **stored_hash);
                            if (!bytes)
                                return bytes.error();
                            base = decode_board(*bytes);
                        }
                    }
                }
            }
            if (auto captured = canvas_replica::capture(*disk_doc, *board, base ? &*base : nullptr); !captured)
                return captured;
        } else if (is_markdown(path)) {
            if (!tavrik_common::unicode::valid_utf8(entry.bytes))
                return Error(std::string(texts::INVALID_MARKDOWN) + path);
            std::string_view text = entry.bytes;
            std::optional<TaskHeader> task = task_header(path, entry.bytes);
            if (task) {
                if (auto written = put("kind", "task"); !written)
                    return written;
                if (auto updated = update_metadata(*disk_doc, task->header); !updated)
                    return updated;
                text = task->body;
            } else if (auto written = put("kind", "text"); !written) {
                return written;
            }
            auto current = disk_doc->get("text");
            if (!current || current->kind != tavrik_automerge::ValueKind::Text)
                if (auto made = disk_doc->put_text_object("text"); !made)
                    return failed(made.error());
            if (auto updated = disk_doc->update_text("text", text); !updated)
                return failed(updated.error());
            text_length = text.size();
        } else {
            if (auto written = put("kind", "blob"); !written)
                return written;
            api::StoredBlob stored { std::string(), tavrik_sync::hash("") };
            if (!entry.bytes.empty()) {
                auto uploaded = api.put_blob(state.binding.notebook_id, entry.bytes);
                if (!uploaded)
                    return uploaded.error();
                stored = std::move(*uploaded);
            }
            if (auto written = put("hash", stored.checksum); !written)
                return written;
            if (auto written = put("blob", stored.id); !written)
                return written;
        }
    }

    auto changes = disk_doc->changes_since(heads);
    if (!changes)
        return failed(changes.error());
    // Both documents saved alike hold the same history, so `doc` with these
    // changes applied is `disk_doc` as it is now: one load and one save of a
    // long note instead of two.
    const bool alike = record.doc == record.disk_doc;
    const std::string doc_key = cache_key(replica, item.entity, "doc");
    std::optional<tavrik_automerge::Document> doc;
    if (!alike) {
        auto loaded = load_cached(doc_key, record.doc);
        if (!loaded)
            return loaded.error();
        if (auto applied = loaded->apply_changes(*changes); !applied)
            return failed(applied.error());
        doc = std::move(*loaded);
    }
    for (const tavrik_automerge::Change& change : *changes)
        if (auto queued = replica.enqueue(item.entity, change); !queued)
            return queued;
    record.disk_doc = save(*disk_doc);
    record.doc = alike ? record.disk_doc : save(*doc);
    if (item.disk) {
        record.disk_path = item.path;
        record.disk_hash = std::move(disk_hash);
    } else {
        record.disk_path.reset();
        record.disk_hash.reset();
    }
    record.intent.reset();
    document_cache().keep(disk_key, record.disk_doc, text_length, std::move(*disk_doc));
    if (doc)
        document_cache().keep(doc_key, record.doc, text_length, std::move(*doc));
    state.files[item.entity] = std::move(record);
    return {};
}

} // namespace

void detail::forget_kept_documents() { document_cache().clear(); }

Result<void> Replica::capture(api::Api& api)
{
    for (const auto& [id, file] : state.files)
        if (file.intent)
            return Error(texts::FINISH_PENDING_WRITES);

    std::map<std::string, Disk> disk;
    {
        auto hold = lock_local_io(local_io);
        if (!hold)
            return hold.error();
        auto scanned = scan(root, disk);
        hold->reset();
        if (!scanned)
            return scanned.error();
    }

    // The path index. Ids ascend, so the last id recording a path is the one
    // kept. Hashed: the lookups below run once per file of the notebook.
    struct Known {
        const std::string* id;
        const FileReplica* record;
        bool present;
    };
    std::unordered_map<std::string_view, Known> index;
    index.reserve(state.files.size());
    for (const auto& [id, file] : state.files)
        if (file.disk_path)
            index.insert_or_assign(std::string_view(*file.disk_path), Known { &id, &file, false });

    const bool viewer = state.binding.role == "viewer";
    std::vector<Item> items;
    for (const auto& [path, entry] : disk) {
        auto known = index.find(path);
        if (known == index.end())
            continue;
        known->second.present = true;
        const FileReplica& record = *known->second.record;
        if (record.disk_hash && *record.disk_hash == entry.hash()) {
            // An unchanged board still stored in another form is upgraded.
            if (entry.directory || viewer || !canvas_replica::path_is_canvas(path))
                continue;
            auto disk_doc = load(record.disk_doc);
            if (!disk_doc)
                return disk_doc.error();
            auto known_board = canvas_replica::supported(*disk_doc);
            if (!known_board)
                return known_board.error();
            if (*known_board || !decode_board(entry.bytes))
                continue;
        }
        items.push_back(Item { *known->second.id, path, &entry });
    }

    // Recorded paths no longer on disk, in path order.
    std::vector<std::pair<std::string_view, const std::string*>> gone;
    for (const auto& [path, known] : index)
        if (!known.present)
            gone.emplace_back(path, known.id);
    std::sort(gone.begin(), gone.end());

    // Entities gone from their paths, by the hash they last had: a new path
    // with exactly one unclaimed such entity of equal content is its rename.
    std::map<std::string, std::vector<std::string>> vanished;
    if (!gone.empty()) {
        std::unordered_set<std::string_view> gone_paths;
        for (const auto& [path, id] : gone)
            gone_paths.insert(path);
        for (const auto& [id, file] : state.files)
            if (file.disk_path && file.disk_hash && gone_paths.contains(*file.disk_path))
                vanished[*file.disk_hash].push_back(id);
    }
    // Folders that documents place but that were never written as theirs:
    // a write-back makes a note's missing parent folders before the
    // folder's own turn, and a run stopped in between leaves them so. Such
    // a folder is the document's, not a new local one (which would come
    // back as a conflict copy of itself).
    std::map<std::string, std::string> unwritten_folders;
    bool new_folders = false;
    for (const auto& [path, entry] : disk)
        if (entry.directory && !index.contains(path))
            new_folders = true;
    if (new_folders)
        for (const auto& [id, file] : state.files) {
            if (file.disk_path || file.doc.empty())
                continue;
            auto doc = load(file.doc);
            if (!doc)
                return doc.error();
            auto kind = value(*doc, "kind");
            auto deleted = value(*doc, "deleted");
            auto path = value(*doc, "path");
            if (!kind || !deleted || !path)
                return !kind ? kind.error() : !deleted ? deleted.error() : path.error();
            if (*kind == "directory" && *deleted != "true" && *path)
                unwritten_folders.try_emplace(**path, id);
        }
    std::vector<std::pair<std::string, std::string>> adopted;
    std::set<std::string> claimed;
    for (const auto& [path, entry] : disk) {
        if (index.contains(path))
            continue;
        if (auto folder = unwritten_folders.find(path); entry.directory && folder != unwritten_folders.end()) {
            adopted.emplace_back(folder->second, path);
            continue;
        }
        std::string entity;
        if (auto candidates = vanished.find(entry.hash()); candidates != vanished.end()) {
            const std::string* only = nullptr;
            std::size_t count = 0;
            for (const std::string& id : candidates->second)
                if (!claimed.contains(id)) {
                    only = &id;
                    ++count;
                }
            if (count == 1) {
                entity = *only;
                claimed.insert(entity);
            }
        }
        if (entity.empty())
            entity = tavrik_common::uuid_v4();
        items.push_back(Item { std::move(entity), path, &entry });
    }

    for (const auto& [path, id] : gone)
        if (!claimed.contains(*id))
            items.push_back(Item { *id, std::nullopt, nullptr });

    for (const auto& [id, path] : adopted) {
        FileReplica& file = state.files.at(id);
        file.disk_doc = file.doc;
        file.disk_path = path;
        file.disk_hash = std::string("directory");
    }
    if (viewer && !items.empty())
        return Error(texts::READ_ONLY_NOTEBOOK);
    if (items.empty())
        return adopted.empty() ? Result<void>() : persist();

    // Persisting after every entity would rewrite the whole state once per
    // file: quadratic on a first capture. Once a second bounds what a crash
    // can lose; the next run captures that part again from disk.
    using Clock = std::chrono::steady_clock;
    auto last_persist = Clock::now();
    for (const Item& item : items) {
        const std::size_t pending = state.pending.size();
        const std::uint64_t sequence = state.sequence;
        if (auto applied = apply_item(*this, api, item); !applied) {
            state.pending.resize(pending);
            state.sequence = sequence;
            (void)persist();
            return applied.error();
        }
        if (Clock::now() - last_persist >= std::chrono::milliseconds(persist_interval.load())) {
            if (auto persisted = persist(); !persisted)
                return persisted.error();
            last_persist = Clock::now();
        }
    }
    return persist();
}

} // namespace tavrik_sync::replica
