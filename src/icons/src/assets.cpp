/*
 * Finds embedded pictures by path and lists paths by prefix. Both queries run the same linear walk
 * over the module's own table and then the avatars' artwork, passing a path and its bytes to a
 * callback that returns false to stop. Nothing is kept between calls.
 */
#include "tavrik_desktop/icons/assets.h"

#include "tavrik_desktop/icons/detail/own_assets.h"
#include "tavrik_desktop/profile/avatar.h"

namespace tavrik_desktop::icons {

namespace {

// Walks the table in order: the module's own entries, then for each avatar
// in enumeration order the pictures of its artwork.
template<typename Visit>
void walk(Visit visit)
{
    for (const auto& entry : detail::own_assets())
        if (!visit(entry.path, entry.bytes()))
            return;
    for (auto avatar : profile::AVATARS) {
        auto artwork = profile::assets(avatar);
        // An avatar without artwork adds no paths and does not end the walk.
        if (!artwork)
            continue;
        for (const auto& picture : { artwork->main, artwork->sidebar, artwork->sidebar_2x })
            if (!visit(picture.path, picture.png))
                return;
    }
}

} // namespace

std::vector<std::string_view> Assets::list(std::string_view prefix)
{
    std::vector<std::string_view> paths;
    walk([&](std::string_view path, std::string_view) {
        if (path.starts_with(prefix))
            paths.push_back(path);
        return true;
    });
    return paths;
}

std::optional<std::string_view> Assets::load(std::string_view path)
{
    // The first equal path ends the walk; without a match this stays empty.
    std::optional<std::string_view> found;
    walk([&](std::string_view candidate, std::string_view bytes) {
        if (candidate != path)
            return true;
        found = bytes;
        return false;
    });
    return found;
}

} // namespace tavrik_desktop::icons
