/*
 * Answers the web view's requests: the editor's page, style sheet and script from memory, and the
 * notebook's pictures from disk. A picture request goes through `asset_location`, which checks the
 * host and splits off the label, and then to `asset`, which decodes the rest, checks it and reads
 * the file. AssetMapping holds the label and root that count at the moment, behind a lock, so they
 * can change while requests are answered. `asset_host` and `encoded_path` make the host and the
 * path for such addresses. A refused request gets the same answer as a missing file.
 */
#include "tavrik_desktop/workspace/web_editor/scheme_handlers.h"

#include "tavrik_desktop/workspace/web_editor/schemes.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <array>
#include <mutex>

namespace tavrik_desktop::workspace::web_editor {

namespace fs = std::filesystem;

Response not_found()
{
    return Response {};
}

EditorSchemeHandler::EditorSchemeHandler(std::string page, std::string style_sheet, std::string_view script,
    std::string host)
    : m_host(std::move(host))
    , m_page(std::move(page))
    , m_style_sheet(std::move(style_sheet))
    , m_script(script)
{
}

Response EditorSchemeHandler::respond(std::optional<std::string_view> host, std::string_view path) const
{
    // A request without a host compares unequal too, and so is not found.
    if (host != std::string_view(m_host))
        return not_found();
    // "no-store" keeps the view from showing an earlier copy of the page or its files.
    auto answer = [](std::string_view type, std::string_view body) {
        return Response { 200, { { "Content-Type", std::string(type) }, { "Cache-Control", "no-store" } },
            std::string(body) };
    };
    if (path == "/index.html")
        return answer("text/html; charset=utf-8", m_page);
    if (path == "/editor.css")
        return answer("text/css; charset=utf-8", m_style_sheet);
    if (path == "/editor.js")
        return answer("text/javascript; charset=utf-8", m_script);
    return not_found();
}

// Label and root change together under one lock, so a reader never gets the label of one notebook
// with the root of another.
void AssetMapping::set(Entry entry)
{
    std::unique_lock lock(m_mutex);
    m_entry = std::move(entry);
}

void AssetMapping::clear()
{
    std::unique_lock lock(m_mutex);
    m_entry.reset();
}

std::optional<AssetMapping::Entry> AssetMapping::get() const
{
    std::shared_lock lock(m_mutex);
    // The copy is made before the lock is released, so the caller's entry stays as it is when the
    // mapping changes.
    return m_entry;
}

AssetSchemeHandler::AssetSchemeHandler(std::shared_ptr<const AssetMapping> mapping, std::string host)
    : m_mapping(std::move(mapping))
    , m_host(std::move(host))
{
}

Response AssetSchemeHandler::respond(std::optional<std::string_view> host, std::string_view path) const
{
    // Copy the mapping first: no lock is held while the disk is read.
    std::optional<AssetMapping::Entry> entry = m_mapping ? m_mapping->get() : std::nullopt;
    std::optional<AssetLocation> location = asset_location(host, path, m_host);
    if (!location)
        return not_found();
    // Stays empty when nothing is mapped or the label is another one, and `asset` then answers not
    // found. Addresses with an earlier label stop working once the mapping changes.
    std::optional<fs::path> root;
    if (entry && entry->label == location->label)
        root = entry->root;
    return asset(root, location->rest);
}

std::string asset_host(const fs::path& notebook_root)
{
    // Equal paths hash equally however they are spelled: separators and "."
    // components do not count.
    std::string fed;
    for (const fs::path& component : notebook_root) {
        const std::string& text = component.native();
        if (text.empty() || text == ".")
            continue;
        fed += text;
        // Ends each component, so that "ab", "c" and "a", "bc" feed different bytes. "/a/./b/"
        // feeds the same as "/a/b", but ".." and links are not resolved here.
        fed += '\0';
    }
    return "notebook-" + tavrik_common::sha256_hex(fed).substr(0, 16);
}

namespace {

bool is_alphanumeric(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Encodes each byte except ASCII letters and digits: "a b.png" becomes "a%20b%2Epng". The loop
// takes bytes as unsigned, since a negative char would give a wrong index into DIGITS.
std::string percent_encode(std::string_view text)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_alphanumeric(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 15];
        }
    }
    return out;
}

// "%" and two hexadecimal digits become that byte; everything else, "+" and a
// lone "%" included, stays.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = tavrik_common::hex_digit_value(text[i + 1]);
            int low = tavrik_common::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits, and the loop skips the "%". The result is not decoded
                // again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

struct PictureType {
    std::string_view extension;
    std::string_view content_type;
};

// An extension that is not listed here is not served. Entries must be in lower case, as
// `picture_type` lowers the name's extension before it compares.
constexpr std::array<PictureType, 12> PICTURE_TYPES = { {
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" },
    { "gif", "image/gif" },
    { "webp", "image/webp" },
    { "avif", "image/avif" },
    { "bmp", "image/bmp" },
    { "tif", "image/tiff" },
    { "tiff", "image/tiff" },
    { "heic", "image/heic" },
    { "heif", "image/heif" },
    { "", "" },
} };

std::optional<std::string_view> picture_type(std::string_view last_component)
{
    std::size_t dot = last_component.rfind('.');
    // A dot at the start makes a hidden name, not an extension: ".png" has no type, while
    // "a.b.PNG" is a png.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string extension;
    for (char c : last_component.substr(dot + 1))
        extension += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (extension.empty())
        return std::nullopt;
    for (const PictureType& type : PICTURE_TYPES) {
        if (!type.extension.empty() && type.extension == extension)
            return type.content_type;
    }
    return std::nullopt;
}

bool is_drive_prefix(std::string_view component)
{
    return component.size() == 2 && component[1] == ':'
        && ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// The components of a relative path on which "/" and "\" both separate, as a
// notebook written on any platform names them; none when a component is not
// an ordinary name.
std::optional<std::vector<std::string>> ordinary_components(std::string_view text)
{
    std::vector<std::string> components;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\'))
        return std::nullopt; // a root
    std::size_t start = 0;
    bool first = true;
    // `<=` lets the piece after the last separator be read, even an empty one; `start` then
    // becomes size + 1 and ends the loop. An empty text gives an empty list, not none.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view component = text.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        // "./a" is refused, while "a/./b" gives "a" and "b".
        if (component == ".") {
            if (first)
                return std::nullopt;
            continue;
        }
        if (component == "..")
            return std::nullopt;
        if (first && is_drive_prefix(component))
            return std::nullopt;
        first = false;
        components.emplace_back(component);
    }
    return components;
}

// Compares whole components, so "/notes2/a" is not inside "/notes" although its text begins the
// same. Both paths must be canonical, as no ".." or link is resolved here.
bool inside(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue; // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

} // namespace

std::string encoded_path(const fs::path& relative_path)
{
    std::string out;
    for (const fs::path& component : relative_path) {
        if (component.empty())
            continue;
        if (!out.empty())
            out += '/';
        // Each component is encoded by itself, so the "/" put between them is the only one in the
        // result.
        out += percent_encode(component.native());
    }
    return out;
}

std::string encoded_path(const tavrik_notebook::NotebookPath& path)
{
    std::string out;
    for (std::string_view component : path.components()) {
        if (!out.empty())
            out += '/';
        out += percent_encode(component);
    }
    return out;
}

// "/work/a%20b.png" gives the label "work" and the rest "a%20b.png", both still encoded. The label
// is later compared in this form. A path without a slash after the label gives none.
std::optional<AssetLocation> asset_location(std::optional<std::string_view> host, std::string_view path,
    std::string_view expected_host)
{
    if (host != expected_host)
        return std::nullopt;
    std::size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos)
        return std::nullopt;
    path.remove_prefix(start);
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return AssetLocation { std::string(path.substr(0, slash)), std::string(path.substr(slash + 1)) };
}

Response asset(const std::optional<fs::path>& root, std::string_view rest)
{
    if (!root)
        return not_found();
    std::size_t start = rest.find_first_not_of('/');
    rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
    // Decoding comes before the split, so "%2F" and "%5C" separate components as well, and
    // "%2E%2E" is seen as ".." and refused.
    std::string decoded = percent_decode(rest);
    if (!tavrik_common::unicode::valid_utf8(decoded))
        return not_found();
    auto components = ordinary_components(decoded);
    if (!components || components->empty())
        return not_found();
    // Hidden folders stay closed, except the notebook's own picture store.
    for (const std::string& component : *components) {
        if (component.front() != '.')
            continue;
        if (components->size() >= 2 && (*components)[0] == ".tavrik" && (*components)[1] == "images")
            break;
        return not_found();
    }
    auto content_type = picture_type(components->back());
    if (!content_type)
        return not_found();

    // The root is resolved too: if it were reached through a link, the resolved file path would
    // not begin with it and `inside` would refuse each picture.
    auto canonical_root = tavrik_platform::canonical_path(*root);
    if (!canonical_root)
        return not_found();
    fs::path joined = *canonical_root;
    for (const std::string& component : *components)
        joined /= component;
    // Resolves links, so one in the notebook that leads out of it fails the test below. The file
    // is then read by this resolved path, the same one that was tested.
    auto canonical = tavrik_platform::canonical_path(joined);
    if (!canonical || !inside(*canonical, *canonical_root))
        return not_found();
    auto bytes = tavrik_platform::read_regular_file(*canonical);
    if (!bytes)
        return not_found();
    return Response { 200, { { "Content-Type", std::string(*content_type) } }, std::move(*bytes) };
}

} // namespace tavrik_desktop::workspace::web_editor
