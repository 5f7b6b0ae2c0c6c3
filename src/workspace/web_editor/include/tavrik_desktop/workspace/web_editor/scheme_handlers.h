// What the editor and asset schemes answer. The web engine's adapter hands
// each request's host and path (percent-encoded, without the query) to a
// handler and passes the response on unchanged.
#pragma once

#include "tavrik_notebook/path.h"
#include "tavrik_desktop/workspace/web_editor/schemes.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {

struct Response {
    int status = 404;
    // In the order they are to be sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    friend bool operator==(const Response&, const Response&) = default;
};

// Status 404, no headers, empty body: the answer to every refusal.
Response not_found();

// Serves the page, its style sheet and its script from memory. The page and
// the style sheet belong to one page (assembled at its creation); the script
// is the program's one page script, which must outlive the handler. `host`
// is the one host the page is served under (each page of a process may have
// its own).
class EditorSchemeHandler {
public:
    EditorSchemeHandler(std::string page, std::string style_sheet, std::string_view script,
        std::string host = std::string(SCHEME_HOST));

    // "/index.html", "/editor.css" and "/editor.js" on the handler's host
    // (both exact); 404 for anything else. Every method gets the same answer.
    Response respond(std::optional<std::string_view> host, std::string_view path) const;

private:
    std::string m_host;
    std::string m_page;
    std::string m_style_sheet;
    std::string_view m_script;
};

// The one notebook whose pictures the asset scheme serves to a page. Written
// at every document load, read by the scheme handler on the engine's thread.
class AssetMapping {
public:
    struct Entry {
        std::string label;            // asset_host of the root
        std::filesystem::path root;   // canonical notebook root
    };

    void set(Entry entry);
    void clear();
    std::optional<Entry> get() const;

private:
    mutable std::shared_mutex m_mutex;
    std::optional<Entry> m_entry;
};

// Serves pictures of the mapped notebook (see asset()) under one host.
class AssetSchemeHandler {
public:
    explicit AssetSchemeHandler(std::shared_ptr<const AssetMapping> mapping, std::string host = std::string(SCHEME_HOST));

    Response respond(std::optional<std::string_view> host, std::string_view path) const;

private:
    std::shared_ptr<const AssetMapping> m_mapping;
    std::string m_host;
};

// "notebook-" and 16 lowercase hexadecimal digits, the same for equal roots.
std::string asset_host(const std::filesystem::path& notebook_root);

// Each component of a relative path percent-encoded (every byte but ASCII
// letters and digits as "%XX"), joined by "/". Takes a plain path so that
// files of the hidden folder (task descriptions, stored images) can be named.
std::string encoded_path(const std::filesystem::path& relative_path);
std::string encoded_path(const tavrik_notebook::NotebookPath& path);

struct AssetLocation {
    std::string label;
    std::string rest;

    friend bool operator==(const AssetLocation&, const AssetLocation&) = default;
};

// Splits an asset request's path into the notebook label and the rest; none
// unless the host is exactly `expected_host` and the path holds a "/" after its
// leading ones. `expected_host` is the page's host.
std::optional<AssetLocation> asset_location(std::optional<std::string_view> host, std::string_view path,
    std::string_view expected_host = SCHEME_HOST);

// The picture named by `rest` (percent-encoded, relative) inside `root`, or
// 404. Refused: no root; bytes that do not decode to UTF-8; a root, drive,
// leading "." or ".." component; a hidden component anywhere unless the path
// begins ".tavrik/images"; an extension outside the picture types; a file
// that does not exist, is not a regular file, or resolves (through links) to
// a place outside the root; a read failure.
Response asset(const std::optional<std::filesystem::path>& root, std::string_view rest);

} // namespace tavrik_desktop::workspace::web_editor
