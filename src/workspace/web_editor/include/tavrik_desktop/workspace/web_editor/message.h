// One message posted by an editor page: its strict reader gives the record
// of every field the pages send, which is decided once into the typed
// message the handlers take (one alternative per kind).
#pragma once

#include "tavrik_common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {

// The kind of page: a note (also the history preview), a task description, or
// the text of one canvas card.
enum class EditorScope : std::uint8_t {
    Document = 0,
    Task = 1,
    Canvas = 2,
};

// "document", "task" or "canvas": the scope text written into the page.
std::string_view scope_text(EditorScope scope);

// One outline entry.
struct Heading {
    std::uint64_t position = 0; // document position in the page's editor
    std::uint64_t level = 0;    // 1 to 6 as the page sends it
    std::string text;

    friend bool operator==(const Heading&, const Heading&) = default;
};

// Formatting at the page's selection; a flag the page did not send is false.
struct NoteFormatting {
    bool bold = false;
    bool italic = false;
    bool bulletList = false;
    bool orderedList = false;

    friend bool operator==(const NoteFormatting&, const NoteFormatting&) = default;
};

// One page message. The JSON key of every field is its name as written here.
// Only `type` is required; an optional field is empty when its key was absent
// or null (a boolean the page did not send is empty, not false). `type` is not
// checked against the known kinds here: typed() decides the kind, exactly.
struct Message {
    std::string type;
    std::optional<std::uint64_t> generation;
    std::optional<std::uint64_t> token;
    std::optional<std::string> text;
    std::optional<bool> blocked;
    std::optional<bool> finishEditing;
    std::optional<std::string> message;
    std::optional<std::string> href;
    std::optional<float> x;
    std::optional<float> y;
    std::optional<std::uint64_t> request_id;
    std::optional<std::uint64_t> index;
    std::optional<std::string> name;
    std::optional<std::string> data;
    std::optional<std::vector<Heading>> headings;
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<bool> task_title;
    std::optional<NoteFormatting> formatting;
    // A snapshot reply of a note page that holds exactly the text it was
    // last given: no text comes with it.
    std::optional<bool> unchanged;
    // The count of trusted key presses the page had seen when it posted.
    std::optional<std::uint64_t> keys;
    // A note page's change report: its number, and for one made as an edit
    // ("typed") the number of the report whose text it edits, that text's
    // length and the run it replaces with `text`, all in UTF-16 code units.
    std::optional<std::uint64_t> revision;
    std::optional<std::uint64_t> base;
    std::optional<std::uint64_t> length;
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;

    friend bool operator==(const Message&, const Message&) = default;
};

// Reads one posted text in a single pass. The text must hold one JSON object
// (or an array of the first nineteen values in field order: every field but
// `unchanged` and `keys`), optionally surrounded
// by whitespace. Unknown keys are skipped with their values, whatever they
// hold. Fails with invalid data, and the message is to be dropped, for: text
// that is not JSON or holds a second value, a missing `type`, a value of the
// wrong JSON type, a negative or fractional number (or one with an exponent)
// in an integer field, a key given twice in the message or in one of its
// nested records, a heading without all three keys, and nesting deeper than
// 128 arrays and objects. Any thread.
[[nodiscard]] tavrik_common::Result<Message> read_message(std::string_view text);

// The nesting limit of read_message.
inline constexpr int MESSAGE_DEPTH_LIMIT = 128;

// The kinds of page message, each with only what it carries. A kind keeps
// its fields as the page sent them; a flag that decides something is read
// here, with its default for a page that did not send it.
namespace posted {

// "ready": the page has loaded and takes scripts.
struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
};

// "error": the page's own error text.
struct Failure {
    std::optional<std::string> message;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The window shortcuts a page forwards ("close-tab", "new-note", "search",
// "settings", "quit").
enum class ShortcutKey : std::uint8_t { CloseTab, NewNote, Search, Settings, Quit };

struct Shortcut {
    ShortcutKey key = ShortcutKey::CloseTab;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The edit a "typed" report makes of the text of report `base`, in UTF-16
// code units of that text (`length` of them): its run from..to gives way
// to `insert`.
struct TextEdit {
    std::uint64_t base = 0;
    std::uint64_t length = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::string insert;
    friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// "change" (save false) and "save": the page's whole text. "typed": the
// same report as an edit of an earlier one's text (`edit`, no `text`; one
// that lacks a field has neither). `revision` numbers a note page's reports.
struct TextChange {
    std::optional<std::string> text;
    bool save = false;
    std::optional<std::uint64_t> revision;
    std::optional<TextEdit> edit;
    friend bool operator==(const TextChange&, const TextChange&) = default;
};

// "snapshot": the reply to a snapshot request of the same token. As
// "held-keys" (held_keys), a later word of a note the page has left since
// that reply: its text with the keys typed after the reply (which the page
// held) typed into it.
struct Snapshot {
    std::optional<std::uint64_t> token;
    std::optional<std::string> text;
    // The page refused to give its text (a pending upload, a composition).
    bool blocked = false;
    // The request ended the page's editing: "finishEditing", true unless
    // sent as false.
    bool finish_editing = true;
    std::optional<std::string> message;
    // The page holds exactly the text it was last given: no text comes.
    bool unchanged = false;
    bool held_keys = false;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// "outline": the headings of the page's document.
struct Outline {
    std::optional<std::vector<Heading>> headings;
    friend bool operator==(const Outline&, const Outline&) = default;
};

// "selection": the formatting at the selection (none sent: all off).
struct SelectionChange {
    NoteFormatting formatting;
    // The selection lies in a task's title.
    bool task_title = false;
    friend bool operator==(const SelectionChange&, const SelectionChange&) = default;
};

// A page point a popup is asked for at, in page pixels.
struct PagePoint {
    std::optional<float> x;
    std::optional<float> y;
    friend bool operator==(const PagePoint&, const PagePoint&) = default;
};

// "menu": the block picker at a page point.
struct Menu {
    PagePoint at;
    friend bool operator==(const Menu&, const Menu&) = default;
};

// "open-task": a task the page shows was clicked open.
struct OpenTask {
    std::optional<std::string> id;
    std::optional<std::string> title;
    friend bool operator==(const OpenTask&, const OpenTask&) = default;
};

// "task-context-menu": a task's menu, the task by identifier or position.
struct TaskContextMenu {
    std::optional<std::uint64_t> index;
    std::optional<std::string> id;
    PagePoint at;
    friend bool operator==(const TaskContextMenu&, const TaskContextMenu&) = default;
};

// "open-note-link": a link was followed.
struct NoteLink {
    std::optional<std::string> href;
    friend bool operator==(const NoteLink&, const NoteLink&) = default;
};

// "link-preview": a preview of a link's target is wanted; `image` when the
// page asked for it by the name "image".
struct LinkPreview {
    std::optional<std::uint64_t> request_id;
    std::optional<std::string> href;
    bool image = false;
    friend bool operator==(const LinkPreview&, const LinkPreview&) = default;
};

// "image-upload": a pasted or dropped image, its bytes as base64 text.
struct ImageUpload {
    std::optional<std::uint64_t> request_id;
    std::optional<std::string> name;
    std::optional<std::string> data;
    friend bool operator==(const ImageUpload&, const ImageUpload&) = default;
};

// "copy": a long selection the user copied, made by the page between its
// turns, for the clipboard: its plain text (`text`) and its HTML (`data`);
// "copying" (`begun`): the page has begun making one.
struct Copy {
    std::optional<std::string> text;
    std::optional<std::string> html;
    bool begun = false;
    friend bool operator==(const Copy&, const Copy&) = default;
};

// "cover-choose", "cover-remove" and the canvas card page's "canvas-done".
struct CoverChoose {
    friend bool operator==(const CoverChoose&, const CoverChoose&) = default;
};
struct CoverRemove {
    friend bool operator==(const CoverRemove&, const CoverRemove&) = default;
};
struct CanvasDone {
    friend bool operator==(const CanvasDone&, const CanvasDone&) = default;
};

// Any other kind (the kinds compare exactly: "Quit" is one of these).
// No workspace handler takes it; recorders and other owners may.
struct Other {
    std::string type;
    friend bool operator==(const Other&, const Other&) = default;
};

// A visitor of the kinds from one lambda per kind.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace posted

using MessageBody = std::variant<posted::Ready, posted::Failure, posted::Shortcut, posted::TextChange,
    posted::Snapshot, posted::Outline, posted::SelectionChange, posted::Menu, posted::OpenTask,
    posted::TaskContextMenu, posted::NoteLink, posted::LinkPreview, posted::ImageUpload, posted::Copy, posted::CoverChoose,
    posted::CoverRemove, posted::CanvasDone, posted::Other>;

// A page message as its handlers take it: the page generation it was sent
// in, its kind, and the count of key presses the page had seen.
struct PageMessage {
    std::optional<std::uint64_t> generation;
    MessageBody body;
    std::optional<std::uint64_t> keys;

    friend bool operator==(const PageMessage&, const PageMessage&) = default;
};

// `text` (UTF-8) with `edit` made, its UTF-16 offsets found in it; none when
// the edit is not one of that text: its length is not `text`'s, or its run
// ends past the text or inside a character. Any thread.
[[nodiscard]] std::optional<std::string> edited_text(std::string_view text, const posted::TextEdit& edit);

// The kind of a read message, decided by its exact `type`. Any thread.
[[nodiscard]] PageMessage typed(Message message);

// read_message, then typed. Any thread.
[[nodiscard]] tavrik_common::Result<PageMessage> read_page_message(std::string_view text);

// The `type` text a page sends for the message's kind.
std::string_view message_type(const PageMessage& message);

// The link of an "open-note-link", or none.
const std::optional<std::string>& message_href(const PageMessage& message);

} // namespace tavrik_desktop::workspace::web_editor
