// Loading, styling and placing a page.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "detail.h"

#include <QtGui/QCursor>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrik_desktop::workspace::web_editor {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::VoidResult;

namespace {

// Works byte by byte and keeps only ASCII letters and digits: "a b" becomes "a%20b", and "é", two
// bytes in UTF-8, becomes "%C3%A9". The bytes are read as unsigned because a negative char would
// index outside DIGITS.
std::string percent_encode_query(std::string_view text)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 15];
        }
    }
    return out;
}

// The one error for both a missing web view and a script it did not accept.
tavrik_common::Error refused()
{
    return make_error(ErrorKind::Other, "evaluation refused");
}

// The most of a text one script hands the page, in bytes.
constexpr std::size_t TEXT_PART_BYTES = 64 * 1024;

// The scripts that hand `text` to the page a part at a time (the bridge's
// window.tavrikHostText), each made when its turn comes, and last the one
// that gives it whole to `take`, a function of the text in the page. Parts
// end between characters.
std::vector<std::function<std::string()>> text_in_parts(std::uint64_t id, const std::string& text, std::string take)
{
    // One copy shared by all the scripts, which may be made after the caller's string has gone.
    auto whole = std::make_shared<const std::string>(text);
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < whole->size(); at = ends.back()) {
        // If byte 65536 is the second byte of a character, the loop below moves the end back to
        // 65535 and the next part starts with the whole character. A part keeps at least one byte,
        // so the outer loop always advances.
        std::size_t end = std::min(at + TEXT_PART_BYTES, whole->size());
        // A byte that continues a character is never a part's first; text
        // that is not UTF-8 may have no other place to cut.
        while (end < whole->size() && end > at + 1 && (static_cast<unsigned char>((*whole)[end]) & 0xC0) == 0x80)
            --end;
        ends.push_back(end);
    }
    // With id 7 and two parts the calls begin "window.tavrikHostText(7,0,2," and
    // "window.tavrikHostText(7,1,2,", and the last is "window.tavrikHostText(7," followed by
    // `take`. An empty text gives that last call alone.
    const std::string head = "window.tavrikHostText(" + std::to_string(id) + ",";
    const std::string count = std::to_string(ends.size());
    std::vector<std::function<std::string()>> scripts;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        // The quoted copy of a part is made only when its script is asked for, so a long text is
        // not held a second time in full.
        scripts.push_back([whole, head, count, i, begin, end = ends[i]] {
            return head + std::to_string(i) + "," + count + ","
                + json_string(std::string_view(*whole).substr(begin, end - begin)) + ");";
        });
    }
    scripts.push_back([head, take = std::move(take)] { return head + take + ");"; });
    return scripts;
}


std::string_view page_size_word(preferences::PageSize size)
{
    switch (size) {
    case preferences::PageSize::A5:
        return "a5";
    case preferences::PageSize::A4:
        return "a4";
    case preferences::PageSize::Letter:
        return "letter";
    case preferences::PageSize::Automatic:
        break;
    }
    // Reached by Automatic and by a value outside the enumeration.
    return "default";
}

std::string_view mode_word(preferences::EditorMode mode)
{
    switch (mode) {
    case preferences::EditorMode::Split:
        return "split";
    case preferences::EditorMode::Markdown:
        return "markdown";
    case preferences::EditorMode::Visual:
        break;
    }
    return "visual";
}

// Rounded half away from zero, saturated; not-a-number gives 0.
int to_int(float value)
{
    // Tested first, because clamp would let not-a-number through and converting it to int is
    // undefined.
    if (std::isnan(value))
        return 0;
    double rounded = std::round(static_cast<double>(value));
    // Clamped as double, which holds both int limits exactly; float would round the upper one up,
    // out of range. 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::clamp(rounded, static_cast<double>(std::numeric_limits<int>::min()),
        static_cast<double>(std::numeric_limits<int>::max())));
}

int to_size(float value)
{
    return std::max(0, to_int(value));
}

} // namespace

std::string hex(const WebEditor::Colour& colour)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out = "#";
    for (float channel : { colour.red, colour.green, colour.blue }) {
        double scaled = std::round(static_cast<double>(channel) * 255.0);
        // A channel of 0.5 gives 127.5, rounded to 128 and written "80"; 1.2 gives 306, held at
        // 255 and written "ff".
        int value = std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(scaled, 0.0, 255.0));
        out += DIGITS[value >> 4];
        out += DIGITS[value & 15];
    }
    return out;
}

std::string_view note_font_word(preferences::NoteFont font)
{
    switch (font) {
    case preferences::NoteFont::Serif:
        return "serif";
    case preferences::NoteFont::Mono:
        return "mono";
    case preferences::NoteFont::Sans:
        break;
    }
    return "sans";
}

// Apart from the asset mapping, the members change only once the web view has accepted the call.
// After a refusal the old text and generation still stand, and the same number is used for the
// next try.
VoidResult WebEditor::load_text(const std::filesystem::path& notebook_root, const std::filesystem::path& document_path,
    const std::string& markdown, const std::string& title, const std::optional<std::filesystem::path>& cover,
    const std::optional<std::string>& query)
{
    const std::string host = asset_host(notebook_root);
    const std::string prefix = detail::page_origins(m_host_label).asset + "/" + host;
    std::string base = prefix + "/" + encoded_path(document_path);
    if (query)
        base += "?" + percent_encode_query(*query);
    // Without a cover the page is given a JSON null, so the argument count stays the same.
    nlohmann::json cover_url = nullptr;
    if (cover)
        cover_url = prefix + "/" + encoded_path(*cover);
    // The text, the long part, written apart from the rest of the arguments
    // (whose array's opening bracket goes).
    const std::string rest = detail::json_text(nlohmann::json::array({ base, title, cover_url }));
    const std::string next = std::to_string(generation + 1);

    // The pictures of this notebook are served from now on, whatever the
    // page makes of the call.
    asset_mapping->set({ host, notebook_root });
    // `rest` is an array such as ["b","t",null]. Without its bracket it completes the spread:
    // setSession(...[5,"text","b","t",null]). Up to 65536 bytes the text goes in one script; a
    // longer one goes in parts, and the function in the last script makes the same call.
    const bool accepted = markdown.size() <= TEXT_PART_BYTES
        ? webview && webview->evaluate("window.tavrikEditor.setSession(...[" + next + "," + json_string(markdown) + "," + rest.substr(1) + ");")
        : webview && webview->evaluate_in_turns(text_in_parts(generation + 1, markdown,
              "function (text) { window.tavrikEditor.setSession(...[" + next + ",text," + rest.substr(1) + "); }"));
    if (!accepted)
        return refused();
    generation += 1;
    untaken_load = generation;
    // Must stay in step with held_report, which records this text's size for changed_text() to
    // check.
    text = markdown;
    // The page's reports in this session number the note given as 0.
    held_report = HeldReport { 0, text.size() };
    whole_text_asked = false;
    // The formatting described a selection in the previous session.
    selection_formatting = NoteFormatting {};
    selection_in_task_title = false;
    return {};
}

VoidResult WebEditor::apply_style(const Theme& theme, const preferences::Preferences& preferences,
    preferences::EditorMode mode, bool task_page, bool read_only)
{
    // A task page takes the secondary colour as its background and, in the settings below, has the
    // note header and the task hint switched off whatever the preferences say.
    nlohmann::ordered_json theme_object = {
        { "dark", theme.dark },
        { "background", hex(task_page ? theme.secondary : theme.background) },
        { "foreground", hex(theme.foreground) },
        { "surface", hex(theme.secondary) },
        { "surfaceForeground", hex(theme.foreground) },
        { "accent", hex(theme.primary) },
        { "accentForeground", hex(theme.primary_foreground) },
        { "error", hex(theme.danger) },
    };
    nlohmann::ordered_json settings = {
        { "font_family", note_font_word(preferences.note_font) },
        { "font_size", static_cast<unsigned>(preferences.note_font_size) },
        { "page_size", page_size_word(preferences.page_size) },
        { "editor_mode", mode_word(mode) },
        { "language", preferences.language == preferences::Language::English ? "en" : "pl" },
        { "note_header", task_page ? false : preferences.note_header },
        { "task_mode", preferences.task_mode == preferences::TaskMode::Simple ? "simple" : "advanced" },
        { "task_add_hint", task_page ? false : preferences.task_add_hint },
    };
    // Compared as an unordered object: what counts is the values.
    nlohmann::json style = {
        { "readonly", read_only },
        { "theme", nlohmann::json::parse(theme_object.dump()) },
        { "settings", nlohmann::json::parse(settings.dump()) },
    };
    // Nothing is sent when the page already has these values, so calling this often costs no
    // script.
    if (applied_style && *applied_style == style)
        return {};
    std::string script = "window.tavrikEditor.setTheme(" + detail::json_text(theme_object)
        + ");window.tavrikEditor.setSettings(" + detail::json_text(settings) + ");window.tavrikEditor.setReadonly("
        + (read_only ? "true" : "false") + ");";
    if (!webview || !webview->evaluate(script))
        return refused();
    // Remembered only after acceptance, so a refused style is sent again at the next call.
    applied_style = std::move(style);
    return {};
}

VoidResult WebEditor::place(const Bounds& bounds, double scale, QWidget* window)
{
    // Written as a negation so that a height that is not a number hides the page too.
    if (!(bounds.height > 0)) {
        hide();
        return {};
    }
    // A page that is not ready still gets its geometry below, but stays hidden until a later call
    // finds it ready.
    const bool show = ready && !visible;
    const auto factor = static_cast<float>(scale);
    // A change of scale alone sends the geometry again, even with equal bounds. This comes before
    // showing, so the page does not appear at its old place first.
    if (!(placed_bounds && *placed_bounds == bounds && placed_scale == factor)) {
        webview->set_geometry(to_int(bounds.x), to_int(bounds.y), to_size(bounds.width), to_size(bounds.height));
        placed_bounds = bounds;
        placed_scale = factor;
    }
    if (show) {
        webview->set_visible(true);
        visible = true;
    }
    // hide() clears the area, so showing the page again at the same bounds also repaints the
    // window.
    if (tooltip_exclusion->area != bounds) {
        tooltip_exclusion->area = bounds;
        if (window)
            window->update();
    }
    return {};
}

VoidResult WebEditor::place(const Bounds& bounds, QWidget& window)
{
    return place(bounds, window.devicePixelRatioF(), &window);
}

// placed_bounds is kept, so coming back at the same place and scale needs no new geometry.
void WebEditor::hide()
{
    if (visible) {
        if (webview)
            webview->set_visible(false);
        visible = false;
    }
    tooltip_exclusion->area.reset();
}

void WebEditor::leave_document()
{
    hide();
    // A snapshot still pending keeps the document set, though the page is already hidden.
    if (!pending_snapshot)
        document.reset();
}

void WebEditor::evaluate(const std::string& script)
{
    if (webview)
        (void)webview->evaluate(script);
}

// Returns the new text without storing it. The caller must put it in `text`, or the size check on
// the next edit can fail.
std::optional<std::string> WebEditor::changed_text(const posted::TextChange& change)
{
    if (change.text) {
        held_report.reset();
        // Only a report with a revision that is not a save can be the base of later edits. After
        // others, the next edit finds no base and leads to a request for the whole text.
        if (change.revision && !change.save)
            held_report = HeldReport { *change.revision, change.text->size() };
        whole_text_asked = false;
        return *change.text;
    }
    if (!change.revision)
        return std::nullopt;
    std::optional<std::string> edited;
    // With a held report of revision 5 and 120 bytes, an edit based on 5 is applied only while
    // `text` still has 120 bytes. Over another text its positions would mean something else.
    if (change.edit && held_report && held_report->revision == change.edit->base && held_report->bytes == text.size())
        edited = edited_text(text, *change.edit);
    if (!edited) {
        // Not over the text held: the page's next whole text replaces it.
        held_report.reset();
        // The flag keeps a run of unusable edits from asking again and again; a whole text or a
        // new load clears it.
        if (!std::exchange(whole_text_asked, true))
            evaluate("window.tavrikEditor && window.tavrikEditor.resendText && window.tavrikEditor.resendText("
                + std::to_string(generation) + ");");
        return std::nullopt;
    }
    held_report = HeldReport { *change.revision, edited->size() };
    return edited;
}

QPointF WebEditor::menu_anchor(const posted::PagePoint& at, QPointF mouse) const
{
    // A page never placed has no origin to count from.
    if (!placed_bounds)
        return mouse;
    // A negative size, which place() stores as given, counts as none.
    const float width = std::max(0.0f, placed_bounds->width);
    const float height = std::max(0.0f, placed_bounds->height);
    // The point is relative to the page: it is held inside it, then moved by the page's origin. In
    // a page 600 wide at x 200, a point at 700 becomes 600 and the menu opens at 800. The width
    // must not be negative, as clamp requires ordered limits.
    const float x = std::clamp(at.x.value_or(24.0f), 0.0f, width);
    const float y = std::clamp(at.y.value_or(40.0f), 0.0f, height);
    return { static_cast<double>(placed_bounds->x + x), static_cast<double>(placed_bounds->y + y) };
}

QPointF WebEditor::menu_anchor(const posted::PagePoint& at, QWidget& window) const
{
    // The cursor position is global, so it is brought into the window's coordinates before it
    // serves as the fallback.
    return menu_anchor(at, QPointF(window.mapFromGlobal(QCursor::pos())));
}

} // namespace tavrik_desktop::workspace::web_editor
