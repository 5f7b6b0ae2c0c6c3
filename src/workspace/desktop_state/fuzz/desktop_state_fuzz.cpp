// Any text either fails to read or reads back unchanged from what the writer
// makes of it: parse -> serialise -> parse. Cameras that are not finite are
// the one thing the writer leaves out.
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavrik_desktop::workspace::desktop_state;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "desktop state fuzz: %s\n", what);
        std::abort();
    }
}

void drop_non_finite(DesktopState& state)
{
    for (auto root = state.canvas_views.begin(); root != state.canvas_views.end();) {
        std::erase_if(root->second, [](const auto& view) {
            return !std::isfinite(view.second[0]) || !std::isfinite(view.second[1]) || !std::isfinite(view.second[2]);
        });
        root = root->second.empty() ? state.canvas_views.erase(root) : std::next(root);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto state = DesktopState::parse(text);
    if (!state)
        return 0;
    auto written = state->serialise();
    check(written.has_value(), "a record that was read cannot be written");
    auto again = DesktopState::parse(*written);
    check(again.has_value(), "the written text does not read");
    drop_non_finite(*state);
    check(*again == *state, "the written text reads as another record");
    return 0;
}
