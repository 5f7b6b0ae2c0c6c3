/*
 * Turns the task board's stored JSON into values and back, and ties both to the window's file.
 * Parsing hands the JSON to a Reader, which descends from the board through each filter set to its
 * views and stops at the first refused value, so a caller gets a whole board or an error. Writing
 * builds the JSON from the same nested values. A BoardFile is read before it is written: what the
 * read leaves in `unreadable` decides whether the first write must copy old bytes aside.
 */
#include "tavrik_desktop/workspace/task_board/board.h"

#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_platform/file.h"

#include <array>

namespace tavrik_desktop::workspace::task_board {

using tavrik_common::ErrorKind;
using tavrik_common::JsonPointer;
using tavrik_common::make_error;
using preferences::JsonSource;

namespace {

// The three tables are indexed by enumerator value: word() looks a word up by it, and Reader casts
// a found index back. Their order must therefore match the enums; "cards" stands at index 2
// because TaskListLayout::Cards is 2.
constexpr std::array<std::string_view, 3> LAYOUT_WORDS { "list", "table", "cards" };
constexpr std::array<std::string_view, 6> SORT_WORDS { "source", "deadline", "latest_deadline", "title",
    "reverse_title", "incomplete_first" };
constexpr std::array<std::string_view, 3> GROUP_WORDS { "status", "notebook", "note" };

// The reading of one file: where a refused value stands.
struct Reader {
    // Made from the same text the JSON was parsed from, so that a pointer to a value can be
    // reported as a place in that text.
    JsonSource source;

    tavrik_common::Error refuse(const JsonPointer& at, std::string message) const
    {
        return source.refuse(at, std::move(message));
    }

    // Returns the index of the word, which the caller casts to its enum. The comparison is exact,
    // so "List" is refused where "list" is read.
    template<std::size_t N>
    Result<std::size_t> word_of(const Json& value, const JsonPointer& at, const std::array<std::string_view, N>& words,
        std::string_view what) const
    {
        if (!value.is_string())
            return refuse(at, "invalid type: " + tavrik_common::describe_json(value) + ", expected a " + std::string(what));
        const auto& text = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; ++i)
            if (text == words[i])
                return i;
        // Only the first word goes without a comma: for the groups this builds `status`,
        // `notebook`, `note`, each in backquotes.
        std::string expected;
        for (std::size_t i = 0; i < N; ++i)
            expected += (i ? ", `" : "`") + std::string(words[i]) + "`";
        return refuse(at, "unknown variant `" + tavrik_common::printable_excerpt(text) + "`, expected one of " + expected);
    }

    tavrik_common::Error wrong_type(const Json& value, const JsonPointer& at, std::string_view expected) const
    {
        return refuse(at, "invalid type: " + tavrik_common::describe_json(value) + ", expected " + std::string(expected));
    }

    // `at` is a copy. Each key is pushed before its value is checked, so a refusal names that
    // value, and popped once it has been read. An early return may leave the key pushed, since the
    // copy ends with the call.
    Result<TaskView> view(const Json& value, JsonPointer at) const
    {
        if (!value.is_object())
            return wrong_type(value, at, "a view object");
        // Deliberately not TaskView::defaults(): a stored view without "all_notebooks" reads as
        // false, while a set without "current" keeps the default view, where it is true.
        TaskView view;
        if (auto found = value.find("filter"); found != value.end()) {
            at.emplace_back(std::string("filter"));
            auto filter = TaskFilter::from_json(*found);
            // The filter's error brings only its message here, so the place reported is the whole
            // "filter" value.
            if (!filter)
                return refuse(at, filter.error().message);
            view.filter = std::move(filter).value();
            at.pop_back();
        }
        if (auto found = value.find("all_notebooks"); found != value.end()) {
            at.emplace_back(std::string("all_notebooks"));
            if (!found->is_boolean())
                return wrong_type(*found, at, "a boolean");
            view.all_notebooks = found->get<bool>();
            at.pop_back();
        }
        if (auto found = value.find("sort"); found != value.end()) {
            at.emplace_back(std::string("sort"));
            auto index = TAVRIK_TRY(word_of(*found, at, SORT_WORDS, "sort"));
            view.sort = static_cast<Sort>(index);
            at.pop_back();
        }
        if (auto found = value.find("group"); found != value.end()) {
            at.emplace_back(std::string("group"));
            auto index = TAVRIK_TRY(word_of(*found, at, GROUP_WORDS, "group"));
            view.group = static_cast<Group>(index);
            at.pop_back();
        }
        return view;
    }

    // Also reads the top-level object, where the keys of the own board stand beside "documents";
    // keys not looked up here are passed over.
    Result<FilterSet> filter_set(const Json& value, JsonPointer at) const
    {
        if (!value.is_object())
            return wrong_type(value, at, "a board object");
        FilterSet set;
        if (auto found = value.find("layout"); found != value.end()) {
            at.emplace_back(std::string("layout"));
            auto index = TAVRIK_TRY(word_of(*found, at, LAYOUT_WORDS, "layout"));
            set.layout = static_cast<TaskListLayout>(index);
            at.pop_back();
        }
        if (auto found = value.find("current"); found != value.end()) {
            at.emplace_back(std::string("current"));
            auto current = TAVRIK_TRY(view(*found, at));
            set.current = std::move(current);
            at.pop_back();
        }
        // Null reads like a missing key: it is what to_json writes when no saved view is active.
        if (auto found = value.find("active_saved"); found != value.end() && !found->is_null()) {
            at.emplace_back(std::string("active_saved"));
            if (!found->is_string())
                return wrong_type(*found, at, "a string or null");
            set.active_saved = found->get<std::string>();
            at.pop_back();
        }
        if (auto found = value.find("saved"); found != value.end()) {
            at.emplace_back(std::string("saved"));
            if (!found->is_array())
                return wrong_type(*found, at, "a list of named views");
            for (std::size_t i = 0; i < found->size(); ++i) {
                const Json& pair = (*found)[i];
                at.emplace_back(i);
                if (!pair.is_array() || pair.size() != 2)
                    return refuse(at, "expected a list of a name and a view");
                // The pointer now ends in the entry's index and 0 for the name, changed to 1 for
                // the view. A bad view in the second entry is thus reported under saved, 1, 1. The
                // two pops below remove both parts before the next entry.
                at.emplace_back(std::size_t(0));
                if (!pair[0].is_string())
                    return wrong_type(pair[0], at, "a view name");
                at.back() = std::size_t(1);
                auto saved = TAVRIK_TRY(view(pair[1], at));
                set.saved.emplace_back(pair[0].get<std::string>(), std::move(saved));
                at.pop_back();
                at.pop_back();
            }
            at.pop_back();
        }
        return set;
    }

    Result<TaskBoard> board(const Json& value) const
    {
        if (!value.is_object())
            return wrong_type(value, {}, "a task board object");
        TaskBoard board;
        auto own = TAVRIK_TRY(filter_set(value, {}));
        board.own = std::move(own);
        if (auto found = value.find("documents"); found != value.end()) {
            JsonPointer at { std::string("documents") };
            if (!found->is_object())
                return wrong_type(*found, at, "a map of documents");
            for (const auto& [key, entry] : found->items()) {
                at.emplace_back(key);
                auto set = TAVRIK_TRY(filter_set(entry, at));
                // Keys compare by PathLess, so two spellings of one path meet in one entry: the
                // set read later replaces the earlier one.
                board.documents.insert_or_assign(std::filesystem::path(key), std::move(set));
                at.pop_back();
            }
        }
        return board;
    }
};

} // namespace

// The lookups are unchecked: the value must be one of the enumerators.
std::string_view word(TaskListLayout layout) { return LAYOUT_WORDS[static_cast<std::size_t>(layout)]; }
std::string_view word(Sort sort) { return SORT_WORDS[static_cast<std::size_t>(sort)]; }
std::string_view word(Group group) { return GROUP_WORDS[static_cast<std::size_t>(group)]; }

TaskView TaskView::defaults()
{
    TaskView view;
    view.all_notebooks = true;
    return view;
}

std::size_t TaskView::active_filter_count() const
{
    std::size_t count = 0;
    for (const std::string* text : { &filter.query, &filter.status, &filter.deadline, &filter.context,
             &filter.document, &filter.kind, &filter.description })
        if (!text->empty())
            ++count;
    if (filter.from || filter.until)
        ++count;
    // For example, a query, a range with both ends and two field conditions give 1 + 1 + 2 = 4.
    return count + filter.properties.size();
}

Json TaskView::to_json() const
{
    Json out = Json::object();
    out["filter"] = filter.to_json();
    out["all_notebooks"] = all_notebooks;
    out["sort"] = std::string(word(sort));
    out["group"] = std::string(word(group));
    return out;
}

// `view` is taken by value, so a caller may pass this set's own `current`, although that is reset
// below.
void FilterSet::save_named(std::string name, TaskView view)
{
    auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& entry) { return entry.first == name; });
    if (found != saved.end())
        found->second = std::move(view);
    else
        saved.emplace_back(std::move(name), std::move(view));
    current = TaskView::defaults();
    active_saved.reset();
}

Json FilterSet::to_json() const
{
    Json out = Json::object();
    // Left out for a list because the reader starts from List, so the set reads back the same.
    if (layout != TaskListLayout::List)
        out["layout"] = std::string(word(layout));
    out["current"] = current.to_json();
    out["active_saved"] = active_saved ? Json(*active_saved) : Json(nullptr);
    Json list = Json::array();
    // An array of [name, view] pairs rather than an object keyed by name, which keeps the order of
    // saving.
    for (const auto& [name, view] : saved)
        list.push_back(Json::array({ name, view.to_json() }));
    out["saved"] = std::move(list);
    return out;
}

const FilterSet& TaskBoard::empty_filters()
{
    // Built once, on first use, and alive until the program ends, so filters() can return a
    // reference for a document without an entry.
    static const FilterSet EMPTY = FilterSet::defaults();
    return EMPTY;
}

const FilterSet& TaskBoard::filters(const std::optional<std::filesystem::path>& document) const
{
    if (!document)
        return own;
    // A reference to the shared default does not follow the document: after filters_mut() inserts
    // an entry, filters() must be called again to see it.
    auto found = documents.find(*document);
    return found == documents.end() ? empty_filters() : found->second;
}

FilterSet& TaskBoard::filters_mut(const std::optional<std::filesystem::path>& document)
{
    if (!document)
        return own;
    // An existing entry is left as it is. Merely asking inserts one, which to_json then writes, so
    // code that only reads should call filters().
    return documents.try_emplace(*document).first->second;
}

Result<TaskBoard> TaskBoard::parse(std::string_view text)
{
    auto json = TAVRIK_TRY(preferences::parse_state_json(text));
    return Reader { JsonSource { text } }.board(json);
}

Result<TaskBoard> TaskBoard::load(const std::filesystem::path& path)
{
    auto bytes = tavrik_platform::read_regular_file(path);
    if (!bytes) {
        // Only a missing file means a fresh board. Other failures stay errors, so that a file
        // which exists but cannot be read is not taken for an empty one.
        if (bytes.error().kind == ErrorKind::NotFound)
            return TaskBoard {};
        return bytes.error();
    }
    return parse(*bytes);
}

Json TaskBoard::to_json() const
{
    // The own set's keys form the top level; "documents" is added beside them and matches none of
    // theirs.
    Json out = own.to_json();
    Json documents_json = Json::object();
    for (const auto& [path, set] : documents)
        documents_json[path.native()] = set.to_json();
    out["documents"] = std::move(documents_json);
    return out;
}

namespace {

// save_json would refuse such a key too, in its own words.
VoidResult check_document_keys(const TaskBoard& board)
{
    for (const auto& [document, set] : board.documents)
        if (!tavrik_common::unicode::valid_utf8(document.native()))
            return make_error(ErrorKind::InvalidData, std::string(INVALID_PATH_MESSAGE));
    return {};
}

} // namespace

VoidResult TaskBoard::save(const std::filesystem::path& path) const
{
    TAVRIK_TRY(check_document_keys(*this));
    return preferences::save_json(path, to_json());
}

BoardFile BoardFile::beside(const std::optional<std::filesystem::path>& preferences_path)
{
    if (!preferences_path)
        return {};
    // Preferences at "/a/prefs.json" give "/a/task-views.json"; a bare file name has an empty
    // parent and gives a relative path.
    return BoardFile { preferences_path->parent_path() / BOARD_FILE_NAME, std::nullopt };
}

TaskBoard BoardFile::read()
{
    return preferences::read_kept_record<TaskBoard>(path, unreadable);
}

VoidResult BoardFile::write(const TaskBoard& board)
{
    if (!path)
        return {};
    // save() checks the keys again, but a board that cannot be stored has to fail before the old
    // bytes are copied aside.
    TAVRIK_TRY(check_document_keys(board));
    // Must come before save(), which replaces the file those bytes came from.
    TAVRIK_TRY(preferences::set_aside_unreadable(*path, unreadable));
    return board.save(*path);
}

} // namespace tavrik_desktop::workspace::task_board
