/*
 * Turns the JSON that an editor page posts into typed messages, names those messages again, and
 * applies small text edits to a UTF-8 string. A SAX reader fills one flat record of optional
 * fields, keeping a stack of frames that tells it what the next value is for. A second step picks
 * the body type from the record's type string and moves the strings across. Reading fails with an
 * error for malformed JSON, wrong value types or a missing type, while unknown keys and unknown
 * types are let through. Edits come with offsets in UTF-16 units, which are translated to byte
 * offsets before the text is spliced.
 */
#include "tavrik_desktop/workspace/web_editor/message.h"

#include "tavrik_common/floats.h"

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <utility>

namespace tavrik_desktop::workspace::web_editor {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::Result;

// The views point at string literals, so they stay valid for the life of the program. The return
// after the switch covers a value outside the enumerators, which then reads as a document.
std::string_view scope_text(EditorScope scope)
{
    switch (scope) {
    case EditorScope::Document:
        return "document";
    case EditorScope::Task:
        return "task";
    case EditorScope::Canvas:
        return "canvas";
    }
    return "document";
}

namespace {

using Json = nlohmann::json;

// Field order is the declaration order of Message; the array form of a
// message lists the values of the first ARRAY_FIELDS in this order.
enum class Field {
    Type,
    Generation,
    Token,
    Text,
    Blocked,
    FinishEditing,
    MessageText,
    Href,
    X,
    Y,
    RequestId,
    Index,
    Name,
    Data,
    Headings,
    Id,
    Title,
    TaskTitle,
    Formatting,
    Unchanged,
    Keys,
    Revision,
    Base,
    Length,
    From,
    To,
    Count,
};

// The fields of the array form: those before "unchanged", which came later
// (as did "keys") and is only ever sent in the object form.
constexpr std::size_t ARRAY_FIELDS = static_cast<std::size_t>(Field::Unchanged);

// Indexed by Field, so this list and the enum must change together: an entry put in one place but
// not the other shifts the names after it. Slot 10, for instance, is RequestId and "request_id".
constexpr std::array<std::string_view, static_cast<std::size_t>(Field::Count)> FIELD_NAMES = {
    "type",
    "generation",
    "token",
    "text",
    "blocked",
    "finishEditing",
    "message",
    "href",
    "x",
    "y",
    "request_id",
    "index",
    "name",
    "data",
    "headings",
    "id",
    "title",
    "task_title",
    "formatting",
    "unchanged",
    "keys",
    "revision",
    "base",
    "length",
    "from",
    "to",
};

// The index of the matching name is cast back to a Field, which works because names and
// enumerators share one order. Matching is exact, case included, and an unknown key gives no
// field, which makes the reader skip its value.
std::optional<Field> field_named(std::string_view key)
{
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
        if (FIELD_NAMES[i] == key)
            return static_cast<Field>(i);
    }
    return std::nullopt;
}

// A scalar as the SAX parser reports it.
struct Scalar {
    // Says which one of the members below holds the value; the others keep their defaults.
    enum class Kind { Null, Boolean, Unsigned, Negative, Float, String } kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
    // Points at the parser's own string, so it may be used only during the callback that delivers
    // it. Setters move the text out of it instead of copying.
    std::string* string_value = nullptr;
};

// Where the next value goes. Each container the reader descends into is one
// frame; skipped values get frames too, so that the depth limit counts them.
enum class FrameKind { MessageObject, MessageArray, HeadingList, HeadingObject, FormattingObject, Skip };

// One struct serves every frame kind, and each kind uses just some of the members: the object
// kinds use key and seen, the message array uses position, a heading object also uses heading and
// heading_keys.
struct Frame {
    FrameKind kind;
    // Object frames: the key whose value comes next (empty for a skipped key).
    std::string key;
    // Keys met so far in this object, whether known or not, so that a repeated key is refused
    // instead of the later value silently replacing the earlier one.
    std::set<std::string, std::less<>> seen;
    // The array form of a message: the index of the next value.
    std::size_t position = 0;
    // The heading being read and which of its keys it has.
    Heading heading;
    // A bit mask: 1 for position, 2 for level, 4 for text. A complete heading has 7; one with
    // position and text but no level has 5 and is refused when it closes.
    unsigned heading_keys = 0;
};

// Receives the parser's events in document order. A callback that returns false stops the parse,
// so each error path ends in fail(), which records the reason first. The message may be half
// filled after a failure and should be used only when done and has_type are both set.
class MessageReader final : public nlohmann::json_sax<Json> {
public:
    Message message;
    bool has_type = false;
    // Set when the outermost container closes. A value that arrives after that is an error.
    bool done = false;
    // Holds the first reason for failure; later ones do not replace it.
    std::string failure;

    bool null() override { return scalar(Scalar { Scalar::Kind::Null }); }
    bool boolean(bool value) override
    {
        Scalar s { Scalar::Kind::Boolean };
        s.boolean = value;
        return scalar(s);
    }
    bool number_integer(number_integer_t value) override
    {
        // The parser reports non-negative integers as unsigned.
        Scalar s { Scalar::Kind::Negative };
        // Reaches the coordinate fields alone: whole-number fields accept just the Unsigned kind,
        // so -1 as a generation is a wrong type.
        s.negative_value = value;
        return scalar(s);
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        Scalar s { Scalar::Kind::Unsigned };
        s.unsigned_value = value;
        return scalar(s);
    }
    // Integers too large for 64 bits also arrive here, as do numbers such as 3.0. Whole-number
    // fields refuse both, since their kind is Float.
    bool number_float(number_float_t value, const string_t&) override
    {
        Scalar s { Scalar::Kind::Float };
        s.float_value = value;
        return scalar(s);
    }
    bool string(string_t& value) override
    {
        Scalar s { Scalar::Kind::String };
        s.string_value = &value;
        return scalar(s);
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return start(true); }
    bool start_array(std::size_t) override { return start(false); }

    bool key(string_t& key) override
    {
        // A key occurs only inside an object, so there is a frame on the stack here.
        Frame& frame = m_frames.back();
        // Keys within a skipped value are not recorded, so duplicates there go unnoticed.
        if (frame.kind == FrameKind::Skip)
            return true;
        if (!frame.seen.insert(key).second)
            return fail("duplicate key \"" + key + "\"");
        // Kept until the value arrives, when next_slot() looks it up.
        frame.key = key;
        return true;
    }

    bool end_object() override { return end(); }

    bool end_array() override
    {
        Frame& frame = m_frames.back();
        // Catches an array that ends too early; one with too many values is refused by next_slot()
        // and its callers. With 18 values position is 18, not 19, and the message fails.
        if (frame.kind == FrameKind::MessageArray && frame.position != ARRAY_FIELDS)
            return fail("a message array must hold all nineteen fields");
        return end();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // A reason recorded by fail() says more than the parser's own text, so it wins.
        if (failure.empty())
            failure = error.what();
        return false;
    }

private:
    std::vector<Frame> m_frames;

    // Returns false so that callers can write "return fail(...)" and stop the parser in one step.
    bool fail(std::string why)
    {
        if (failure.empty())
            failure = std::move(why);
        return false;
    }

    // What the next value is for, and in which frame.
    enum class Target { Field, HeadingElement, HeadingKey, FormattingKey, Skip, TopLevel };

    // The answer of next_slot(). The field is set just for Target::Field. The key is a view into
    // the top frame's key, so it must be used before push() or end() changes the stack.
    struct Slot {
        Target target;
        std::optional<Field> field;
        std::string_view key;
    };

    // Works out the purpose of the next value from the top frame. It has a side effect: in the
    // array form it moves position on by one, so it must be called exactly once for each value,
    // scalar or container.
    Slot next_slot()
    {
        // No frame means the outermost value, which start() accepts as an object or an array and
        // scalar() refuses.
        if (m_frames.empty())
            return { Target::TopLevel, std::nullopt, {} };
        Frame& frame = m_frames.back();
        switch (frame.kind) {
        case FrameKind::MessageObject: {
            auto field = field_named(frame.key);
            if (!field)
                return { Target::Skip, std::nullopt, {} };
            return { Target::Field, field, {} };
        }
        case FrameKind::MessageArray: {
            // TopLevel is reused as a signal here. Callers tell the two cases apart by whether the
            // frame stack is empty: empty is the message itself, not empty is a twentieth value.
            if (frame.position >= ARRAY_FIELDS)
                return { Target::TopLevel, std::nullopt, {} }; // reported as too many values
            return { Target::Field, static_cast<Field>(frame.position++), {} };
        }
        case FrameKind::HeadingList:
            return { Target::HeadingElement, std::nullopt, {} };
        case FrameKind::HeadingObject:
            return { Target::HeadingKey, std::nullopt, frame.key };
        case FrameKind::FormattingObject:
            return { Target::FormattingKey, std::nullopt, frame.key };
        // Whatever lies inside a skipped value is skipped too, down to its last level.
        case FrameKind::Skip:
            return { Target::Skip, std::nullopt, {} };
        }
        return { Target::Skip, std::nullopt, {} };
    }

    bool push(FrameKind kind)
    {
        // Checked before the push, so the stack may reach the limit but not pass it. Skipped
        // values count as well, so deep nesting under an unknown key is refused in the same way.
        if (static_cast<int>(m_frames.size()) >= MESSAGE_DEPTH_LIMIT)
            return fail("nesting deeper than 128 levels");
        m_frames.push_back(Frame { kind, {}, {}, 0, {}, 0 });
        return true;
    }

    // Common to objects and arrays. Each accepted container pushes exactly one frame, which end()
    // later pops.
    bool start(bool object)
    {
        if (done)
            return fail("a second value after the message");
        Slot slot = next_slot();
        switch (slot.target) {
        case Target::TopLevel:
            if (!m_frames.empty())
                return fail("a message array must hold all nineteen fields");
            return push(object ? FrameKind::MessageObject : FrameKind::MessageArray);
        case Target::Skip:
            return push(FrameKind::Skip);
        case Target::Field:
            // The list is created before its elements arrive, so an empty array gives an empty
            // list, which differs from a null or absent field.
            if (*slot.field == Field::Headings && !object) {
                message.headings.emplace();
                return push(FrameKind::HeadingList);
            }
            if (*slot.field == Field::Formatting && object) {
                // The formatting must exist before its keys are read, since set_formatting_key()
                // dereferences it without a check.
                message.formatting.emplace();
                return push(FrameKind::FormattingObject);
            }
            // Reached by a container given to a scalar field, and also by an object for headings
            // or an array for formatting.
            return fail(std::string("wrong value type for \"") + std::string(FIELD_NAMES[static_cast<std::size_t>(*slot.field)]) + "\"");
        case Target::HeadingElement:
            if (!object)
                return fail("a heading must be an object");
            return push(FrameKind::HeadingObject);
        case Target::HeadingKey:
            // The known keys take scalars, so a container there is an error, while a container
            // under an unknown key is skipped.
            if (slot.key == "position" || slot.key == "level" || slot.key == "text")
                return wrong_type(slot.key);
            return push(FrameKind::Skip);
        case Target::FormattingKey:
            if (slot.key == "bold" || slot.key == "italic" || slot.key == "bulletList" || slot.key == "orderedList")
                return wrong_type(slot.key);
            return push(FrameKind::Skip);
        }
        return false;
    }

    // Pops the frame of the container that closes and, for a heading, adds the finished heading to
    // the message.
    bool end()
    {
        // Moved out first, because pop_back() destroys the frame while its heading is still
        // needed.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (frame.kind == FrameKind::HeadingObject) {
            // All three keys must have been seen. Since each heading is checked as it closes, a
            // bad one stops the parse there.
            if (frame.heading_keys != 7)
                return fail("a heading needs position, level and text");
            // The list exists: a heading object can only be opened inside a heading list, and
            // start() creates the list with that frame.
            message.headings->push_back(std::move(frame.heading));
        }
        if (m_frames.empty())
            done = true;
        return true;
    }

    // Every scalar event ends up here. It pushes no frame, so a scalar changes the stack in no way
    // beyond the array position that next_slot() moves on.
    bool scalar(const Scalar& value)
    {
        if (done)
            return fail("a second value after the message");
        Slot slot = next_slot();
        switch (slot.target) {
        case Target::TopLevel:
            if (!m_frames.empty())
                return fail("a message array must hold all nineteen fields");
            return fail("a message must be a JSON object");
        case Target::Skip:
            return true;
        case Target::Field:
            return set_field(*slot.field, value);
        case Target::HeadingElement:
            return fail("a heading must be an object");
        case Target::HeadingKey:
            return set_heading_key(m_frames.back(), slot.key, value);
        case Target::FormattingKey:
            return set_formatting_key(slot.key, value);
        }
        return false;
    }

    bool wrong_type(std::string_view name) { return fail("wrong value type for \"" + std::string(name) + "\""); }

    // Accepts non-negative integers written as such. Null is refused as well, so a heading's
    // position and level cannot be null, unlike the optional message fields.
    bool read_unsigned(std::string_view name, const Scalar& value, std::uint64_t& out)
    {
        if (value.kind != Scalar::Kind::Unsigned)
            return wrong_type(name);
        out = value.unsigned_value;
        return true;
    }

    // Stores one scalar in its message field. The small helpers below share a rule: null clears
    // the optional, the right kind fills it, and anything else fails with the field's name.
    bool set_field(Field field, const Scalar& value)
    {
        std::string_view name = FIELD_NAMES[static_cast<std::size_t>(field)];
        bool is_null = value.kind == Scalar::Kind::Null;
        auto text = [&](std::optional<std::string>& out) {
            if (is_null) {
                out.reset();
                return true;
            }
            if (value.kind != Scalar::Kind::String)
                return wrong_type(name);
            out = std::move(*value.string_value);
            return true;
        };
        auto flag = [&](std::optional<bool>& out) {
            if (is_null) {
                out.reset();
                return true;
            }
            if (value.kind != Scalar::Kind::Boolean)
                return wrong_type(name);
            out = value.boolean;
            return true;
        };
        // Goes through a local number so that the optional stays untouched when the kind is wrong.
        auto whole = [&](std::optional<std::uint64_t>& out) {
            if (is_null) {
                out.reset();
                return true;
            }
            std::uint64_t number = 0;
            if (!read_unsigned(name, value, number))
                return false;
            out = number;
            return true;
        };
        auto coordinate = [&](std::optional<float>& out) {
            switch (value.kind) {
            case Scalar::Kind::Null:
                out.reset();
                return true;
            case Scalar::Kind::Unsigned:
                // Any 64-bit integer lies within the range of float, so a plain cast is defined
                // here; large values may lose precision.
                out = static_cast<float>(value.unsigned_value);
                return true;
            case Scalar::Kind::Negative:
                out = static_cast<float>(value.negative_value);
                return true;
            case Scalar::Kind::Float:
                // Beyond the float range a plain cast would be undefined.
                out = tavrik_common::narrow_to_float(value.float_value);
                return true;
            default:
                return wrong_type(name);
            }
        };
        switch (field) {
        case Field::Type:
            // The type has no null form: null fails here, unlike in the other fields.
            if (value.kind != Scalar::Kind::String)
                return wrong_type(name);
            message.type = std::move(*value.string_value);
            has_type = true;
            return true;
        case Field::Generation:
            return whole(message.generation);
        case Field::Token:
            return whole(message.token);
        case Field::Text:
            return text(message.text);
        case Field::Blocked:
            return flag(message.blocked);
        case Field::FinishEditing:
            return flag(message.finishEditing);
        case Field::MessageText:
            return text(message.message);
        case Field::Href:
            return text(message.href);
        case Field::X:
            return coordinate(message.x);
        case Field::Y:
            return coordinate(message.y);
        case Field::RequestId:
            return whole(message.request_id);
        case Field::Index:
            return whole(message.index);
        case Field::Name:
            return text(message.name);
        case Field::Data:
            return text(message.data);
        case Field::Headings:
            // A real list does not come this way but through start(), so of the scalars just null
            // is accepted. Formatting follows the same pattern.
            if (is_null) {
                message.headings.reset();
                return true;
            }
            return wrong_type(name);
        case Field::Id:
            return text(message.id);
        case Field::Title:
            return text(message.title);
        case Field::TaskTitle:
            return flag(message.task_title);
        case Field::Formatting:
            if (is_null) {
                message.formatting.reset();
                return true;
            }
            return wrong_type(name);
        case Field::Unchanged:
            return flag(message.unchanged);
        case Field::Keys:
            return whole(message.keys);
        case Field::Revision:
            return whole(message.revision);
        case Field::Base:
            return whole(message.base);
        case Field::Length:
            return whole(message.length);
        case Field::From:
            return whole(message.from);
        case Field::To:
            return whole(message.to);
        // Count is the number of fields, not a field. The case keeps the switch complete and falls
        // to the failure below.
        case Field::Count:
            break;
        }
        return fail("unknown field");
    }

    // Sets the key's bit and stores the value in the frame's heading, which joins the message when
    // the object closes. An unknown key is ignored.
    bool set_heading_key(Frame& frame, std::string_view key, const Scalar& value)
    {
        if (key == "position") {
            frame.heading_keys |= 1;
            return read_unsigned(key, value, frame.heading.position);
        }
        if (key == "level") {
            frame.heading_keys |= 2;
            return read_unsigned(key, value, frame.heading.level);
        }
        if (key == "text") {
            frame.heading_keys |= 4;
            if (value.kind != Scalar::Kind::String)
                return wrong_type(key);
            frame.heading.text = std::move(*value.string_value);
            return true;
        }
        return true;
    }

    // Keys that are absent leave the flag at its default, and unknown keys are ignored. Null is
    // refused for a known key, as the flags are plain booleans.
    bool set_formatting_key(std::string_view key, const Scalar& value)
    {
        NoteFormatting& formatting = *message.formatting;
        bool* target = nullptr;
        if (key == "bold")
            target = &formatting.bold;
        else if (key == "italic")
            target = &formatting.italic;
        else if (key == "bulletList")
            target = &formatting.bulletList;
        else if (key == "orderedList")
            target = &formatting.orderedList;
        if (!target)
            return true;
        if (value.kind != Scalar::Kind::Boolean)
            return wrong_type(key);
        *target = value.boolean;
        return true;
    }
};

} // namespace

// Parses the text with a fresh reader and returns the flat record, or an InvalidData error that
// carries the first reason found.
Result<Message> read_message(std::string_view text)
{
    MessageReader reader;
    // The last argument asks for strict parsing: text after the message, as in "{} x", is an error
    // instead of being left unread.
    bool parsed = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
    if (!parsed || !reader.done) {
        std::string why = reader.failure.empty() ? "not a JSON message" : reader.failure;
        return make_error(ErrorKind::InvalidData, "Unreadable page message: " + why);
    }
    // Can be checked only after the parse, because in the object form the type may come after
    // other keys.
    if (!reader.has_type)
        return make_error(ErrorKind::InvalidData, "Unreadable page message: no \"type\"");
    return std::move(reader.message);
}

namespace {

struct ShortcutName {
    std::string_view type;
    posted::ShortcutKey key;
};

// Used in both directions, by body_of() for type to key and by message_type() for key to type, so
// one new entry serves both.
constexpr std::array<ShortcutName, 5> SHORTCUTS = { {
    { "close-tab", posted::ShortcutKey::CloseTab },
    { "new-note", posted::ShortcutKey::NewNote },
    { "search", posted::ShortcutKey::Search },
    { "settings", posted::ShortcutKey::Settings },
    { "quit", posted::ShortcutKey::Quit },
} };

// Chooses the body by the type string and moves the strings it needs out of the record, leaving
// those fields with unspecified contents. Optional fields that are missing do not cause an error
// here; they are passed on empty or replaced by a default.
MessageBody body_of(Message& m)
{
    // A reference, not a copy, so m.type must stay intact until the last return.
    const std::string& type = m.type;
    for (const ShortcutName& shortcut : SHORTCUTS) {
        if (type == shortcut.type)
            return posted::Shortcut { shortcut.key };
    }
    if (type == "ready")
        return posted::Ready {};
    if (type == "error")
        return posted::Failure { std::move(m.message) };
    // Both types carry the whole text and differ in the save flag alone.
    if (type == "change" || type == "save")
        return posted::TextChange { std::move(m.text), type == "save", m.revision, std::nullopt };
    if (type == "typed") {
        std::optional<posted::TextEdit> edit;
        // An edit needs all five parts. If one is missing the change is still delivered, with
        // neither text nor edit.
        if (m.text && m.base && m.length && m.from && m.to)
            edit = posted::TextEdit { *m.base, *m.length, *m.from, *m.to, std::move(*m.text) };
        return posted::TextChange { std::nullopt, false, m.revision, std::move(edit) };
    }
    // A missing finishEditing counts as true, whereas missing blocked and unchanged count as
    // false.
    if (type == "snapshot" || type == "held-keys")
        return posted::Snapshot { m.token, std::move(m.text), m.blocked.value_or(false), m.finishEditing.value_or(true),
            std::move(m.message), m.unchanged.value_or(false), type == "held-keys" };
    if (type == "outline")
        return posted::Outline { std::move(m.headings) };
    if (type == "selection")
        return posted::SelectionChange { m.formatting.value_or(NoteFormatting {}), m.task_title.value_or(false) };
    if (type == "menu")
        return posted::Menu { { m.x, m.y } };
    if (type == "open-task")
        return posted::OpenTask { std::move(m.id), std::move(m.title) };
    if (type == "task-context-menu")
        return posted::TaskContextMenu { m.index, std::move(m.id), { m.x, m.y } };
    if (type == "open-note-link")
        return posted::NoteLink { std::move(m.href) };
    // The name field serves as a marker here: the flag is true for "image" and false for another
    // name or none.
    if (type == "link-preview")
        return posted::LinkPreview { m.request_id, std::move(m.href), m.name && *m.name == "image" };
    if (type == "image-upload")
        return posted::ImageUpload { m.request_id, std::move(m.name), std::move(m.data) };
    if (type == "copy")
        return posted::Copy { std::move(m.text), std::move(m.data) };
    // Carries no content; message_type() tells it from "copy" by the begun flag.
    if (type == "copying")
        return posted::Copy { std::nullopt, std::nullopt, true };
    if (type == "cover-choose")
        return posted::CoverChoose {};
    if (type == "cover-remove")
        return posted::CoverRemove {};
    if (type == "canvas-done")
        return posted::CanvasDone {};
    // An unrecognised type is no error. Its name is kept so that message_type() can still report
    // it.
    return posted::Other { std::move(m.type) };
}

} // namespace

// Takes the record by value because body_of() empties it. The generation and keys sit beside the
// body, so they are available whatever the type is.
PageMessage typed(Message message)
{
    PageMessage out { message.generation, posted::Other {}, message.keys };
    out.body = body_of(message);
    return out;
}

// Runs both steps, text to record and record to typed message. Only the first can return an error.
Result<PageMessage> read_page_message(std::string_view text)
{
    auto message = read_message(text);
    if (!message)
        return std::move(message).error();
    return typed(std::move(message).value());
}

// The reverse of body_of(): gives the type string for a typed message. For Other the view points
// into the message itself, so it must not outlive it; the remaining names are literals or table
// entries.
std::string_view message_type(const PageMessage& message)
{
    return std::visit(posted::Overloaded {
                          [](const posted::Ready&) -> std::string_view { return "ready"; },
                          [](const posted::Failure&) -> std::string_view { return "error"; },
                          [](const posted::Shortcut& s) -> std::string_view {
                              for (const ShortcutName& shortcut : SHORTCUTS) {
                                  if (shortcut.key == s.key)
                                      return shortcut.type;
                              }
                              return "close-tab";
                          },
                          [](const posted::TextChange& c) -> std::string_view {
                              // The save flag is tested first. After that "typed" needs an edit
                              // and no text, so a change holding neither is reported as "change".
                              if (c.save)
                                  return "save";
                              return c.text || !c.edit ? "change" : "typed";
                          },
                          [](const posted::Snapshot& s) -> std::string_view { return s.held_keys ? "held-keys" : "snapshot"; },
                          [](const posted::Outline&) -> std::string_view { return "outline"; },
                          [](const posted::SelectionChange&) -> std::string_view { return "selection"; },
                          [](const posted::Menu&) -> std::string_view { return "menu"; },
                          [](const posted::OpenTask&) -> std::string_view { return "open-task"; },
                          [](const posted::TaskContextMenu&) -> std::string_view { return "task-context-menu"; },
                          [](const posted::NoteLink&) -> std::string_view { return "open-note-link"; },
                          [](const posted::LinkPreview&) -> std::string_view { return "link-preview"; },
                          [](const posted::ImageUpload&) -> std::string_view { return "image-upload"; },
                          [](const posted::Copy& copy) -> std::string_view { return copy.begun ? "copying" : "copy"; },
                          [](const posted::CoverChoose&) -> std::string_view { return "cover-choose"; },
                          [](const posted::CoverRemove&) -> std::string_view { return "cover-remove"; },
                          [](const posted::CanvasDone&) -> std::string_view { return "canvas-done"; },
                          [](const posted::Other& o) -> std::string_view { return o.type; },
                      },
        message.body);
}

namespace {

// The UTF-16 code units of the UTF-8 character that begins with `lead`: two
// for one beyond the first plane, none for a byte that continues one.
constexpr std::uint64_t units_of(unsigned char lead)
{
    // Bytes of the form 10xxxxxx continue a character and add 0. So "a" gives 1, the two bytes of
    // "é" give 1 + 0, and a four-byte character gives 2 + 0 + 0 + 0.
    return static_cast<std::uint64_t>((lead & 0xc0) != 0x80) + static_cast<std::uint64_t>(lead >= 0xf0);
}

// The byte offset in `text` of UTF-16 offset `at`, counting on from byte
// `byte` at offset `units`; none when `at` falls inside a character or past
// the end. A run of bytes is counted at once where it ends before `at`.
std::optional<std::size_t> byte_at(std::string_view text, std::uint64_t at, std::size_t byte, std::uint64_t units)
{
    constexpr std::size_t RUN = 64;
    while (byte + RUN <= text.size()) {
        std::uint64_t run = 0;
        for (std::size_t i = 0; i < RUN; ++i)
            run += units_of(static_cast<unsigned char>(text[byte + i]));
        // A character that begins in the run may end past it: its units
        // are counted with its first byte, and the bytes after add none.
        if (units + run >= at)
            break;
        units += run;
        byte += RUN;
    }
    // Goes byte by byte to the offset. In "aé", offset 2 is reached after the first byte of "é",
    // with byte at 2, inside the character.
    for (; byte < text.size() && units < at; ++byte)
        units += units_of(static_cast<unsigned char>(text[byte]));
    // Steps over the rest of that character, so the result lies on a boundary: 3 in the example
    // above.
    while (byte < text.size() && units_of(static_cast<unsigned char>(text[byte])) == 0)
        ++byte;
    // A four-byte character adds two units at once, so an offset between its halves is overshot:
    // with "😀" and offset 1, units goes from 0 to 2. An offset past the end leaves units too
    // small. Both give none.
    if (units != at)
        return std::nullopt;
    return byte;
}

} // namespace

// Replaces the UTF-16 range from..to with the inserted text, or gives none if the edit does not
// fit. With "aé", length 2, from 1, to 2 and insert "b", the bytes 1 to 3 are replaced and the
// result is "ab". The edit's base is not looked at, so matching it to the right text is up to the
// caller.
std::optional<std::string> edited_text(std::string_view text, const posted::TextEdit& edit)
{
    // The offsets must be in order because each search below resumes where the one before stopped,
    // which walks the text once instead of three times.
    if (edit.from > edit.to || edit.to > edit.length)
        return std::nullopt;
    const auto from = byte_at(text, edit.from, 0, 0);
    if (!from)
        return std::nullopt;
    const auto to = byte_at(text, edit.to, *from, edit.from);
    if (!to)
        return std::nullopt;
    const auto end = byte_at(text, edit.length, *to, edit.to);
    // The length is that of the text before the edit and must end exactly at its last byte. This
    // catches an edit made against a text of another length; it cannot notice a different text of
    // equal length.
    if (!end || *end != text.size())
        return std::nullopt;
    std::string out;
    out.reserve(text.size() - (*to - *from) + edit.insert.size());
    out.append(text.substr(0, *from));
    out.append(edit.insert);
    out.append(text.substr(*to));
    return out;
}

// Returns the link of a NoteLink body and an empty optional for the other bodies, a LinkPreview
// included, although that one has a link too. The reference may point into the message, so it must
// not outlive it.
const std::optional<std::string>& message_href(const PageMessage& message)
{
    // Static, so that a reference to it remains valid after the return.
    static const std::optional<std::string> none;
    if (const auto* link = std::get_if<posted::NoteLink>(&message.body))
        return link->href;
    return none;
}

} // namespace tavrik_desktop::workspace::web_editor
