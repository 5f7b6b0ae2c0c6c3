// The wizard's rules as pure functions: whether a wizard starts and where,
// the list of step dots, the page slide, the back button's targets and the
// primary action of each step. Any thread.
#pragma once

#include "tavrik_desktop/workspace/onboarding/progress.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::onboarding {

// The size the wizard gives its window.
inline constexpr int WIZARD_WIDTH = 880;
inline constexpr int WIZARD_HEIGHT = 560;
// The length of a page's slide, in seconds.
inline constexpr double SLIDE_SECONDS = 0.26;

struct Begin {
    Progress progress;
    // The line the wizard opens with: why the saved progress was not used.
    std::optional<std::string> error;
};

// The start decision: none when no wizard shows (no file on a later run, or
// a finished one). A saved Code step resumes at Email; an absent parent
// becomes <documents>/"Tavrik" when the system names a Documents folder.
std::optional<Begin> begin(const ProgressFile& file, bool first_run,
                           const std::optional<std::filesystem::path>& documents);

// The plain facts the dots are decided by.
struct DotFacts {
    Step step = Step::Welcome;
    bool user = false;
    bool root = false;
    bool new_remote = false;
    bool account = false;
    std::size_t server_notebooks = 0;
    // The server profile's revision; none without a profile.
    std::optional<std::string> profile_revision;
};
// The listed steps, in order; Done never has a dot.
std::vector<Step> dots(const DotFacts& facts);

// The horizontal offsets of the page being left and of the current page at
// `t` (elapsed / SLIDE_SECONDS) in a content area `width` wide; none once
// the slide is over (t >= 1). `back`: the current step comes before the one
// left, so the pages move the other way.
struct SlideOffsets {
    double old_page = 0;
    double new_page = 0;
};
std::optional<SlideOffsets> slide_offsets(double t, double width, bool back);

// The back button's target; none where the page has no back button.
std::optional<Step> back_target(Step step, bool user_set);

// The primary action of a step (the button "setup-next" and Enter).
enum class Submit : std::uint8_t {
    SavePreferences,
    SendCode,
    Verify,
    LoadOnline,
    CreateLocal,
    NextSync,
    FinishProfile,
    Nothing,
};
Submit submit_action(Step step);

} // namespace tavrik_desktop::workspace::onboarding
