// The writer of workspace.json. The text is laid out here directly, in the
// state files' pretty form (two-space indentation, "key": value, [] for an
// empty list, no final line break): the file runs to thousands of paths and
// is written on every notebook switch, so it skips a JSON tree.
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include "tavrik_desktop/preferences/state_file.h"

#include "tavrik_common/unicode.h"

#include <algorithm>
#include <cmath>

namespace tavrik_desktop::workspace::desktop_state {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

namespace {

bool finite(const Camera& camera)
{
    return std::isfinite(camera[0]) && std::isfinite(camera[1]) && std::isfinite(camera[2]);
}

class PrettyText {
public:
    std::string text;

    void open(char bracket)
    {
        text += bracket;
        ++m_depth;
        m_first = true;
    }
    void close(char bracket)
    {
        --m_depth;
        if (!m_first)
            line();
        text += bracket;
        m_first = false;
    }
    void key(std::string_view name)
    {
        element();
        string(name);
        text += ": ";
    }
    // The next element of the list being written.
    void element()
    {
        if (!m_first)
            text += ',';
        line();
        m_first = false;
    }
    void string(std::string_view value)
    {
        if (scan(value, Backslash::Escaped)) {
            text += '"';
            text += value;
            text += '"';
        } else {
            tavrik_common::append_json_string(text, value);
        }
    }
    // A notebook-relative path in the platform's form: the stored text joins
    // components with "\", which no name may contain.
    void relative(const NotebookPath& path)
    {
        const std::string& stored = path.text();
        if (scan(stored, Backslash::Separator)) {
            text += '"';
            auto start = text.size();
            text += stored;
            std::replace(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), '\\', '/');
            text += '"';
        } else {
            std::string platform = stored;
            std::replace(platform.begin(), platform.end(), '\\', '/');
            tavrik_common::append_json_string(text, platform);
        }
    }
    void null() { text += "null"; }
    void number(float value) { text += tavrik_common::format_float(value); }

    // Set when a text was not UTF-8: paths are written as text, so such a
    // path cannot be written at all.
    bool invalid = false;

private:
    // In a path's stored text a backslash is the separator, written as "/".
    enum class Backslash { Escaped, Separator };

    // Whether `value` can be copied between quotation marks as it is (no
    // byte that JSON escapes); also checks that it is UTF-8, in the same
    // pass for the usual ASCII text.
    bool scan(std::string_view value, Backslash backslash)
    {
        const bool escape_backslash = backslash == Backslash::Escaped;
        unsigned char bits = 0;
        bool escapes = false;
        for (char c : value) {
            auto byte = static_cast<unsigned char>(c);
            bits |= byte;
            escapes |= (byte < 0x20) | (byte == '"') | (escape_backslash & (byte == '\\'));
        }
        const bool plain = !escapes;
        const bool ascii = (bits & 0x80) == 0;
        if (!ascii && !tavrik_common::unicode::valid_utf8(value))
            invalid = true;
        return plain;
    }

    void line()
    {
        text += '\n';
        text.append(2 * m_depth, ' ');
    }

    int m_depth = 0;
    bool m_first = true;
};

std::optional<std::string> record_text(const DesktopState& state)
{
    PrettyText out;
    out.text.reserve(4096);
    out.open('{');
    out.key("last");
    if (state.last)
        out.string(state.last->native());
    else
        out.null();
    out.key("notebooks");
    out.open('[');
    for (const auto& notebook : state.notebooks) {
        out.element();
        out.open('{');
        out.key("root");
        out.string(notebook.root.native());
        out.key("tabs");
        out.open('[');
        for (const auto& tab : notebook.tabs) {
            out.element();
            if (const NotebookPath* path = tab.document_path()) {
                out.relative(*path);
            } else {
                out.open('{');
                out.key("section");
                out.string(section_word(std::get<SavedTab::Section>(tab.value).section));
                out.close('}');
            }
        }
        out.close(']');
        out.key("active");
        if (notebook.active)
            out.relative(*notebook.active);
        else
            out.null();
        out.key("section");
        out.string(section_word(notebook.section));
        out.close('}');
    }
    out.close(']');
    if (!state.entry_order.empty()) {
        out.key("entry_order");
        out.open('{');
        for (const auto& [root, paths] : state.entry_order) {
            out.key(root.native());
            out.open('[');
            for (const auto& path : paths) {
                out.element();
                out.relative(path);
            }
            out.close(']');
        }
        out.close('}');
    }
    // A NaN or an infinity would be written as null and make the whole file
    // unreadable at the next start: such a camera is left out, and a
    // notebook or map left empty by that with it.
    auto has_finite = [](const CanvasViews& views) {
        return std::any_of(views.begin(), views.end(), [](const auto& view) { return finite(view.second); });
    };
    if (std::any_of(state.canvas_views.begin(), state.canvas_views.end(),
            [&](const auto& entry) { return has_finite(entry.second); })) {
        out.key("canvas_views");
        out.open('{');
        for (const auto& [root, views] : state.canvas_views) {
            if (!has_finite(views))
                continue;
            out.key(root.native());
            out.open('{');
            for (const auto& [canvas, camera] : views) {
                if (!finite(camera))
                    continue;
                out.element();
                out.relative(canvas);
                out.text += ": ";
                out.open('[');
                for (float value : camera) {
                    out.element();
                    out.number(value);
                }
                out.close(']');
            }
            out.close('}');
        }
        out.close('}');
    }
    out.close('}');
    if (out.invalid)
        return std::nullopt;
    return std::move(out.text);
}

} // namespace

Result<std::string> DesktopState::serialise() const
{
    auto text = record_text(*this);
    if (!text)
        return make_error(ErrorKind::InvalidData, std::string(INVALID_UTF8_PATH));
    return std::move(*text);
}

VoidResult DesktopState::save(const std::filesystem::path& file) const
{
    auto text = TAVRIK_TRY(serialise());
    return preferences::replace_state_file(file, text, preferences::Permissions::Kept);
}

} // namespace tavrik_desktop::workspace::desktop_state
