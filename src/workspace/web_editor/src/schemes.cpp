#include "tavrik_desktop/workspace/web_editor/schemes.h"

namespace tavrik_desktop::workspace::web_editor {

PageOrigins scheme_origins()
{
    auto origin = [](std::string_view scheme) {
        return std::string(scheme) + "://" + std::string(SCHEME_HOST);
    };
    return { origin(EDITOR_SCHEME), origin(ASSET_SCHEME) };
}

PageOrigins secure_localhost_origins()
{
    auto origin = [](std::string_view scheme) {
        return "https://" + std::string(scheme) + "." + std::string(SCHEME_HOST);
    };
    return { origin(EDITOR_SCHEME), origin(ASSET_SCHEME) };
}

std::string start_url(const PageOrigins& origins)
{
    // Origins end without a slash, so the path brings its own.
    return origins.editor + "/index.html";
}

} // namespace tavrik_desktop::workspace::web_editor
