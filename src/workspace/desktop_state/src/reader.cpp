// The reader of workspace.json: one pass over the parser's events, building
// the record as they come, so that a key repeated in the record or in a
// notebook is refused while a key repeated inside the two maps simply
// replaces the earlier value.
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include "tavrik_common/json.h"
#include "tavrik_common/json_read.h"
#include "tavrik_platform/file.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tavrik_desktop::workspace::desktop_state {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;
using tavrik_common::Result;

namespace {

// Single bits, so that Frame::seen can hold the set of fields met so far. The two enums share
// values without clashing because a frame is either a record or a notebook.
enum class RecordField : unsigned { Last = 1, Notebooks = 2, EntryOrder = 4, CanvasViews = 8 };
enum class NotebookField : unsigned { Root = 1, Tabs = 2, Active = 4, Section = 8 };

std::optional<RecordField> record_field(std::string_view key)
{
    if (key == "last")
        return RecordField::Last;
    if (key == "notebooks")
        return RecordField::Notebooks;
    if (key == "entry_order")
        return RecordField::EntryOrder;
    if (key == "canvas_views")
        return RecordField::CanvasViews;
    return std::nullopt;
}

std::optional<NotebookField> notebook_field(std::string_view key)
{
    if (key == "root")
        return NotebookField::Root;
    if (key == "tabs")
        return NotebookField::Tabs;
    if (key == "active")
        return NotebookField::Active;
    if (key == "section")
        return NotebookField::Section;
    return std::nullopt;
}

// The record in array form lists its fields in this order.
constexpr RecordField ARRAY_ORDER[] = { RecordField::Last, RecordField::Notebooks, RecordField::EntryOrder,
    RecordField::CanvasViews };

// A value as the parser reports it.
struct Scalar {
    // Booleans carry no value, since no field accepts one; the kind is enough to refuse them or to
    // ignore them under an unknown key.
    enum class Kind { Null, Boolean, Number, String } kind = Kind::Null;

    static Scalar of(Kind kind) { return Scalar { kind, 0, nullptr, std::nullopt }; }
    static Scalar of(double number) { return Scalar { Kind::Number, number, nullptr, std::nullopt }; }
    static Scalar of(std::string& text) { return Scalar { Kind::String, 0, &text, std::nullopt }; }

    double number = 0;
    // Borrowed from the parser for the length of one callback; whatever is kept must be copied out
    // of it.
    std::string* text = nullptr;
    // Set only for numbers written as floats whose digits read fully as a 32-bit value; the camera
    // takes it in preference to `number`.
    std::optional<float> single;
};

// The containers that can be open. A record leads to Notebooks, Notebook, Tabs and TabObject, to
// EntryOrder and OrderList, or to CanvasRoots, CanvasViews and Camera, each nested in the one
// before. Containers under unknown keys get no frame and are only counted.
enum class FrameKind {
    Record,
    RecordArray,
    Notebooks,
    Notebook,
    Tabs,
    TabObject,
    EntryOrder,
    OrderList,
    CanvasRoots,
    CanvasViews,
    Camera,
};

// One open container on the reader's stack, with room for what any kind needs; a frame uses only
// the members of its own kind. `order` and `views` point at values inside the maps of `state`,
// which stay put when std::map gains other keys.
struct Frame {
    explicit Frame(FrameKind kind) : kind(kind) {}

    FrameKind kind;
    // Objects: the key whose value comes next.
    std::string key;
    // Record and notebook: the fields given so far. Record array: the
    // number of values so far. Camera: the numbers so far.
    unsigned seen = 0;
    // Filled while the notebook is open and moved into the record when it closes, once its
    // required fields are known to be there.
    NotebookState notebook;
    std::optional<Section> tab_section;
    std::vector<NotebookPath>* order = nullptr;
    CanvasViews* views = nullptr;
    NotebookPath canvas;
    Camera camera {};
};

// Builds the record from the parser's callbacks. Opening a container pushes a frame, a key is
// noted in the top frame, a scalar is stored according to that frame, and closing pops it and
// checks that it was complete. A callback that returns false stops the parse. `state` may be half
// filled at that point, so it counts only when `done` is set.
class StateReader final : public nlohmann::json_sax<Json> {
public:
    DesktopState state;
    bool done = false;
    // The first reason given for refusing the text; empty when nothing was refused.
    std::string failure;

    bool null() override { return scalar(Scalar::of(Scalar::Kind::Null)); }
    bool boolean(bool) override { return scalar(Scalar::of(Scalar::Kind::Boolean)); }
    bool number_integer(number_integer_t value) override
    {
        return scalar(Scalar::of(static_cast<double>(value)));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        return scalar(Scalar::of(static_cast<double>(value)));
    }
    bool number_float(number_float_t value, const string_t& text) override
    {
        // A camera is a 32-bit float: read from the digits, not through a
        // double, so that the shortest digits the writer gives read back to
        // the same value.
        Scalar s = Scalar::of(value);
        float single = 0;
        // The digits must be used up to the last one. A value outside the 32-bit range, such as
        // 1e39, gives an error here, so `single` stays empty and the camera converts the double
        // instead.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), single);
        if (error == std::errc() && end == text.data() + text.size())
            s.single = single;
        return scalar(s);
    }
    bool string(string_t& value) override { return scalar(Scalar::of(value)); }
    // JSON text never yields this event, but the interface requires the override.
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return start(true); }
    bool start_array(std::size_t) override { return start(false); }

    bool key(string_t& key) override
    {
        if (m_skip > 0)
            return true;
        // A key arrives only inside an object, and an object that is not being skipped has pushed
        // its frame, so the stack is not empty here.
        Frame& frame = m_frames.back();
        switch (frame.kind) {
        case FrameKind::Record:
            // Only known fields are marked, so an unknown key may appear any number of times.
            if (auto field = record_field(key))
                if (!mark(frame, static_cast<unsigned>(*field)))
                    return fail("duplicate field `" + tavrik_common::printable_excerpt(key) + "`");
            break;
        case FrameKind::Notebook:
            if (auto field = notebook_field(key))
                if (!mark(frame, static_cast<unsigned>(*field)))
                    return fail("duplicate field `" + tavrik_common::printable_excerpt(key) + "` in a notebook");
            break;
        case FrameKind::TabObject:
            // The section already read serves as the mark here, so this frame kind needs no bit in
            // `seen`.
            if (key == "section" && frame.tab_section)
                return fail("duplicate field `section` in a tab");
            break;
        default:
            break;
        }
        // Kept until the value arrives, since start() and scalar() learn from it which field, root
        // or canvas the value belongs to.
        frame.key = key;
        return true;
    }

    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        return fail(error.what());
    }

private:
    std::vector<Frame> m_frames;
    // The depth inside a value that is being skipped.
    std::size_t m_skip = 0;

    // Always returns false, so that a callback can refuse and stop the parser in one statement. A
    // later reason does not replace an earlier one.
    bool fail(std::string why)
    {
        if (failure.empty())
            failure = std::move(why);
        return false;
    }

    // Adds `bit` to the fields seen and returns false if it was there already. After "last" `seen`
    // is 1; "notebooks" makes it 3, and a second "last" finds 3 & 1 set and is refused.
    static bool mark(Frame& frame, unsigned bit)
    {
        if (frame.seen & bit)
            return false;
        frame.seen |= bit;
        return true;
    }

    bool push(Frame frame)
    {
        // May move the whole stack, so a reference to a frame taken before this call must not be
        // used after it.
        m_frames.push_back(std::move(frame));
        return true;
    }

    // The field the next value of the record (object or array form) fills;
    // none for an unknown key.
    std::optional<RecordField> record_slot(Frame& frame)
    {
        if (frame.kind == FrameKind::Record)
            return record_field(frame.key);
        // The callers tell the two empty results apart by the frame kind: an unknown key in an
        // object is passed over, while a fifth value in an array is an error.
        if (frame.seen >= std::size(ARRAY_ORDER))
            return std::nullopt;
        // Counts the value as it is looked up, so this must be called exactly once for each value
        // of an array record, container or scalar.
        return ARRAY_ORDER[frame.seen++];
    }

    // Turns text into a notebook path, or records why NotebookPath::make refuses it and leaves
    // `out` alone. Tabs, the active document, listed entries and canvas keys go through here;
    // roots and "last" do not, being file-system paths.
    bool relative_path(const std::string& text, NotebookPath& out)
    {
        auto path = NotebookPath::make(std::string_view(text));
        if (!path)
            return fail("path \"" + text + "\": " + path.error().message);
        out = std::move(path).value();
        return true;
    }

    bool start(bool object)
    {
        // Inside a skipped value only the depth matters. For an unknown key with the value {"y":
        // [1]} the count goes 1, 2, 1, 0, and the reader is back in the frame that held the key.
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        // The outermost container decides the form: an object is read by keys, an array by
        // position.
        if (m_frames.empty()) {
            if (done)
                return fail("a second value after the record");
            return push(Frame(object ? FrameKind::Record : FrameKind::RecordArray));
        }
        Frame& frame = m_frames.back();
        switch (frame.kind) {
        case FrameKind::Record:
        case FrameKind::RecordArray: {
            bool array_form = frame.kind == FrameKind::RecordArray;
            auto field = record_slot(frame);
            if (!field) {
                if (array_form)
                    return fail("a record array holds at most four values");
                // Starts the skip at depth 1; the end of this container brings it back to 0.
                ++m_skip;
                return true;
            }
            switch (*field) {
            case RecordField::Notebooks:
                if (object)
                    return fail("\"notebooks\" must be an array");
                return push(Frame(FrameKind::Notebooks));
            case RecordField::EntryOrder:
                if (!object)
                    return fail("\"entry_order\" must be an object");
                return push(Frame(FrameKind::EntryOrder));
            case RecordField::CanvasViews:
                if (!object)
                    return fail("\"canvas_views\" must be an object");
                return push(Frame(FrameKind::CanvasRoots));
            case RecordField::Last:
                return fail("\"last\" must be a path or null");
            }
            return false;
        }
        case FrameKind::Notebooks:
            if (!object)
                return fail("a notebook must be an object");
            return push(Frame(FrameKind::Notebook));
        case FrameKind::Notebook:
            // Zero matches no enumerator, so an unknown key passes every case and reaches the skip
            // below.
            switch (notebook_field(frame.key).value_or(NotebookField { 0 })) {
            case NotebookField::Tabs:
                if (object)
                    return fail("\"tabs\" must be an array");
                return push(Frame(FrameKind::Tabs));
            case NotebookField::Root:
                return fail("\"root\" must be a path");
            case NotebookField::Active:
                return fail("\"active\" must be a path or null");
            case NotebookField::Section:
                return fail("\"section\" must be a section word");
            }
            ++m_skip;
            return true;
        case FrameKind::Tabs:
            if (!object)
                return fail("a tab must be a path or an object with a section");
            return push(Frame(FrameKind::TabObject));
        case FrameKind::TabObject:
            if (frame.key == "section")
                return fail("\"section\" must be a section word");
            ++m_skip;
            return true;
        case FrameKind::EntryOrder: {
            if (object)
                return fail("an entry order must be an array of paths");
            Frame list(FrameKind::OrderList);
            // A root named twice keeps its later list.
            auto& order = state.entry_order[std::filesystem::path(frame.key)];
            // operator[] may return the list of an earlier mention, and without this the two would
            // run together. Roots are matched by PathLess, so "/n" and "/n/" count as the same
            // root.
            order.clear();
            list.order = &order;
            return push(std::move(list));
        }
        case FrameKind::OrderList:
            return fail("an entry order must be an array of paths");
        case FrameKind::CanvasRoots: {
            if (!object)
                return fail("the canvas views of a notebook must be an object");
            Frame views(FrameKind::CanvasViews);
            auto& map = state.canvas_views[std::filesystem::path(frame.key)];
            // A root named twice keeps only the cameras of its later object; the two are not
            // merged.
            map.clear();
            views.views = &map;
            return push(std::move(views));
        }
        case FrameKind::CanvasViews: {
            if (object)
                return fail("a canvas view must be an array of three numbers");
            Frame camera(FrameKind::Camera);
            // Copied out of the parent now, because push() may move that frame. The map itself is
            // not touched until the camera closes with three numbers.
            camera.views = frame.views;
            if (!relative_path(frame.key, camera.canvas))
                return false;
            return push(std::move(camera));
        }
        case FrameKind::Camera:
            return fail("a canvas view must be an array of three numbers");
        }
        return false;
    }

    bool end()
    {
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        // Taken off the stack before the switch, so that for a tab object the tab list is on top,
        // as notebook_tabs() expects.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        switch (frame.kind) {
        case FrameKind::Record:
            // The one field a record cannot do without; a missing "last", "entry_order" or
            // "canvas_views" keeps its empty value.
            if (!(frame.seen & static_cast<unsigned>(RecordField::Notebooks)))
                return fail("missing field `notebooks`");
            break;
        case FrameKind::RecordArray:
            // In array form `seen` is a count and not a set of bits: [null] stops at 1 and has no
            // notebooks.
            if (frame.seen < 2)
                return fail("a record array needs at least last and notebooks");
            break;
        case FrameKind::Notebook: {
            // "active" is not among them: without it the notebook simply has no open document.
            constexpr unsigned REQUIRED[] = { static_cast<unsigned>(NotebookField::Root),
                static_cast<unsigned>(NotebookField::Tabs), static_cast<unsigned>(NotebookField::Section) };
            constexpr const char* NAMES[] = { "root", "tabs", "section" };
            for (std::size_t i = 0; i < std::size(REQUIRED); ++i)
                if (!(frame.seen & REQUIRED[i]))
                    return fail(std::string("missing field `") + NAMES[i] + "` in a notebook");
            state.notebooks.push_back(std::move(frame.notebook));
            break;
        }
        case FrameKind::TabObject:
            // An empty object, or one with only unknown keys, names no tab and is refused.
            if (!frame.tab_section)
                return fail("a tab object needs a \"section\"");
            notebook_tabs()->push_back(SavedTab::section(*frame.tab_section));
            break;
        case FrameKind::Camera:
            // Catches cameras with too few numbers; scalar() has already refused a fourth.
            if (frame.seen != 3)
                return fail("a canvas view must be an array of three numbers");
            // A canvas named twice under one root takes the later camera.
            frame.views->insert_or_assign(std::move(frame.canvas), frame.camera);
            break;
        default:
            break;
        }
        // The frame just closed was the outermost, so the record is complete.
        if (m_frames.empty())
            done = true;
        return true;
    }

    // Stores a null, boolean, number or string where the top frame wants one and refuses it where
    // a container belongs. Under an unknown key the value is dropped; having no inside, it needs
    // no skip count.
    bool scalar(const Scalar& value)
    {
        if (m_skip > 0)
            return true;
        if (m_frames.empty())
            return fail(done ? "a second value after the record" : "the record must be an object");
        Frame& frame = m_frames.back();
        bool is_string = value.kind == Scalar::Kind::String;
        switch (frame.kind) {
        case FrameKind::Record:
        case FrameKind::RecordArray: {
            bool array_form = frame.kind == FrameKind::RecordArray;
            auto field = record_slot(frame);
            if (!field) {
                if (array_form)
                    return fail("a record array holds at most four values");
                return true;
            }
            switch (*field) {
            case RecordField::Last:
                if (value.kind == Scalar::Kind::Null)
                    state.last.reset();
                else if (is_string)
                    state.last = std::filesystem::path(*value.text);
                else
                    return fail("\"last\" must be a path or null");
                return true;
            case RecordField::Notebooks:
                return fail("\"notebooks\" must be an array");
            case RecordField::EntryOrder:
                return fail("\"entry_order\" must be an object");
            case RecordField::CanvasViews:
                return fail("\"canvas_views\" must be an object");
            }
            return false;
        }
        case FrameKind::Notebooks:
            return fail("a notebook must be an object");
        case FrameKind::Notebook: {
            NotebookState& notebook = frame.notebook;
            switch (notebook_field(frame.key).value_or(NotebookField { 0 })) {
            case NotebookField::Root:
                if (!is_string)
                    return fail("\"root\" must be a path");
                notebook.root = std::filesystem::path(*value.text);
                return true;
            case NotebookField::Tabs:
                return fail("\"tabs\" must be an array");
            case NotebookField::Active:
                if (value.kind == Scalar::Kind::Null) {
                    notebook.active.reset();
                    return true;
                }
                if (!is_string)
                    return fail("\"active\" must be a path or null");
                // Gives relative_path something to fill. If the path is refused the value stays
                // empty, but the parse then fails and the record is discarded with it.
                notebook.active.emplace();
                return relative_path(*value.text, *notebook.active);
            case NotebookField::Section: {
                // A value that is not a string ends up as no section, so it gets the same message
                // as an unknown word.
                auto section = is_string ? section_from_word(*value.text) : std::nullopt;
                if (!section)
                    return fail("\"section\" must be one of `tasks`, `search`, `calendar`");
                notebook.section = *section;
                return true;
            }
            }
            return true;
        }
        case FrameKind::Tabs: {
            if (!is_string)
                return fail("a tab must be a path or an object with a section");
            NotebookPath path;
            if (!relative_path(*value.text, path))
                return false;
            notebook_tabs()->push_back(SavedTab::document(std::move(path)));
            return true;
        }
        case FrameKind::TabObject: {
            if (frame.key != "section")
                return true;
            auto section = is_string ? section_from_word(*value.text) : std::nullopt;
            if (!section)
                return fail("\"section\" must be one of `tasks`, `search`, `calendar`");
            // Only noted here. The tab is appended when its object closes, as other keys may still
            // follow.
            frame.tab_section = *section;
            return true;
        }
        case FrameKind::EntryOrder:
            return fail("an entry order must be an array of paths");
        case FrameKind::OrderList: {
            if (!is_string)
                return fail("an entry order must be an array of paths");
            NotebookPath path;
            if (!relative_path(*value.text, path))
                return false;
            // Repeated paths are kept as written; ordered_entries lets the later one decide.
            frame.order->push_back(std::move(path));
            return true;
        }
        case FrameKind::CanvasRoots:
            return fail("the canvas views of a notebook must be an object");
        case FrameKind::CanvasViews:
            return fail("a canvas view must be an array of three numbers");
        case FrameKind::Camera:
            if (value.kind != Scalar::Kind::Number || frame.seen >= 3)
                return fail("a canvas view must be an array of three numbers");
            // The check above keeps the index within the three elements. In [10, 20.5, 1] the
            // whole numbers come without `single` and are converted from the double, while 20.5
            // uses the value read from its digits.
            frame.camera[frame.seen++] = value.single.value_or(static_cast<float>(value.number));
            return true;
        }
        return false;
    }

    // The tab list of the notebook being read: the tab list's frame is on
    // top (a tab object's frame already popped), its notebook just below.
    std::vector<SavedTab>* notebook_tabs()
    {
        // A Tabs frame is pushed only from a Notebook frame, so there are at least two frames. The
        // pointer leads into the stack and must be used before the next push.
        return &m_frames[m_frames.size() - 2].notebook.tabs;
    }
};

} // namespace

Result<DesktopState> DesktopState::parse(std::string_view text)
{
    // nlohmann would skip a byte-order mark; no state file is written with one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return make_error(ErrorKind::InvalidData, "Unreadable workspace state: unexpected byte-order mark");
    StateReader reader;
    // The final argument makes the parser strict, so that anything but white space after the
    // record is an error.
    bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
    // `done` is asked for as well, so a state is handed out only after its outermost container has
    // closed.
    if (!parsed || !reader.done) {
        std::string why = reader.failure.empty() ? "not a JSON record" : reader.failure;
        return make_error(ErrorKind::InvalidData, "Unreadable workspace state: " + why);
    }
    // A member is not moved on return by itself; without std::move the whole record would be
    // copied.
    return std::move(reader.state);
}

Result<DesktopState> DesktopState::load(const std::filesystem::path& file)
{
    auto bytes = tavrik_platform::read_regular_file(file);
    if (!bytes) {
        // Only a missing file counts as an empty layout. Other errors go to the caller, who could
        // not otherwise tell a file that failed to read from one that was never there.
        if (bytes.error().kind == ErrorKind::NotFound)
            return DesktopState {};
        return std::move(bytes).error();
    }
    return parse(*bytes);
}

} // namespace tavrik_desktop::workspace::desktop_state
