#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include "tavrik_desktop/preferences/state_file.h"

#include "tavrik_common/unicode.h"

#include <cmath>
#include <charconv>

namespace tavrik_desktop::workspace::desktop_state {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;
using tavrik_common::Result;

namespace {

bool utf8(const std::filesystem::path& path)
{
    return tavrik_common::unicode::valid_utf8(path.native());
}

bool utf8(const NotebookPath& path)
{
    return tavrik_common::unicode::valid_utf8(path.text());
}

// Paths are written as text, so one that is not UTF-8 cannot be written.
bool all_paths_utf8(const DesktopState& state)
{
    if (state.last && !utf8(*state.last))
        return false;
    for (const auto& notebook : state.notebooks) {
        if (!utf8(notebook.root) || (notebook.active && !utf8(*notebook.active)))
            return false;
        for (const auto& tab : notebook.tabs)
            if (const NotebookPath* path = tab.document_path(); path && !utf8(*path))
                return false;
    }
    for (const auto& [root, paths] : state.entry_order) {
        if (!utf8(root))
            return false;
        for (const auto& path : paths)
            if (!utf8(path))
                return false;
    }
    for (const auto& [root, views] : state.canvas_views) {
        if (!utf8(root))
            return false;
        for (const auto& view : views)
            if (!utf8(view.first))
                return false;
    }
    return true;
}

const std::string& text_of(const std::filesystem::path& path)
{
    return path.native();
}

// In the platform's form ("/"), never the stored backslash form.
std::string text_of(const NotebookPath& path)
{
    return path.as_path().native();
}

Json optional_text(const auto& path)
{
    return path ? Json(text_of(*path)) : Json(nullptr);
}

// The shortest digits that read back as the same 32-bit float: the double
// those digits spell is written with its own shortest digits, which are the
// same ones.
Json camera_number(float value)
{
    std::string digits = tavrik_common::format_float(value);
    double spelled = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), spelled);
    return Json(spelled);
}

bool finite(const Camera& camera)
{
    return std::isfinite(camera[0]) && std::isfinite(camera[1]) && std::isfinite(camera[2]);
}

Json record_json(const DesktopState& state)
{
    Json record = Json::object();
    record["last"] = optional_text(state.last);
    Json notebooks = Json::array();
    for (const auto& notebook : state.notebooks) {
        Json tabs = Json::array();
        for (const auto& tab : notebook.tabs) {
            if (const NotebookPath* path = tab.document_path())
                tabs.push_back(text_of(*path));
            else
                tabs.push_back(Json { { "section", std::string(section_word(std::get<SavedTab::Section>(tab.value).section)) } });
        }
        Json object = Json::object();
        object["root"] = text_of(notebook.root);
        object["tabs"] = std::move(tabs);
        object["active"] = optional_text(notebook.active);
        object["section"] = std::string(section_word(notebook.section));
        notebooks.push_back(std::move(object));
    }
    record["notebooks"] = std::move(notebooks);
    if (!state.entry_order.empty()) {
        Json order = Json::object();
        for (const auto& [root, paths] : state.entry_order) {
            Json list = Json::array();
            for (const auto& path : paths)
                list.push_back(text_of(path));
            order[text_of(root)] = std::move(list);
        }
        record["entry_order"] = std::move(order);
    }
    Json cameras = Json::object();
    for (const auto& [root, views] : state.canvas_views) {
        Json object = Json::object();
        for (const auto& [canvas, camera] : views) {
            // A NaN or an infinity would be written as null and make the
            // whole file unreadable at the next start.
            if (!finite(camera))
                continue;
            object[text_of(canvas)] = Json::array({ camera_number(camera[0]), camera_number(camera[1]), camera_number(camera[2]) });
        }
        if (!object.empty())
            cameras[text_of(root)] = std::move(object);
    }
    if (!cameras.empty())
        record["canvas_views"] = std::move(cameras);
    return record;
}

} // namespace

Result<Json> DesktopState::to_json() const
{
    if (!all_paths_utf8(*this))
        return make_error(ErrorKind::InvalidData, std::string(INVALID_UTF8_PATH));
    return record_json(*this);
}

tavrik_common::VoidResult DesktopState::save(const std::filesystem::path& file) const
{
    auto record = TAVRIK_TRY(to_json());
    return preferences::save_json(file, record);
}

} // namespace tavrik_desktop::workspace::desktop_state
