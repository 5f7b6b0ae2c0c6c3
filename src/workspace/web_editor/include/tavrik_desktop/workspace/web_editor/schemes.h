// The two URL schemes through which the editor page loads: the page itself,
// its style sheet and script on the editor scheme, the notebook's pictures on
// the asset scheme. Host and page assembly take the names from here.
#pragma once

#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::web_editor {

inline constexpr std::string_view EDITOR_SCHEME = "tavrik-editor";
inline constexpr std::string_view ASSET_SCHEME = "tavrik-asset";
// The only host either scheme answers.
inline constexpr std::string_view SCHEME_HOST = "localhost";

// The origins (scheme, "://", host; no trailing slash) under which a page is
// served. The page itself holds no origin: the assembly writes these into its
// links and its content policy, and the base of a document arrives with the
// session.
struct PageOrigins {
    std::string editor;
    std::string asset;

    friend bool operator==(const PageOrigins&, const PageOrigins&) = default;
};

// "tavrik-editor://localhost" and "tavrik-asset://localhost": the custom
// schemes as the desktop's web engine registers them.
PageOrigins scheme_origins();

// "https://tavrik-editor.localhost" and "https://tavrik-asset.localhost": the
// secure form that engines exposing custom schemes under https use, and that
// the page tests serve from a plain browser.
PageOrigins secure_localhost_origins();

// The page's start address: the editor origin followed by "/index.html".
std::string start_url(const PageOrigins& origins);

} // namespace tavrik_desktop::workspace::web_editor
