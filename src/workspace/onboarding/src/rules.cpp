/*
 * Decisions behind the wizard, kept apart from its windows and jobs. begin turns a loaded progress
 * file into a starting point, or into no wizard at all. dots, back_target and submit_action answer
 * from the current step and a few facts, and slide_offsets places two pages during an animation.
 * The functions hold no state and leave their inputs unchanged.
 */
#include "tavrik_desktop/workspace/onboarding/rules.h"

namespace tavrik_desktop::workspace::onboarding {

std::optional<Begin> begin(const ProgressFile& file, bool first_run,
                           const std::optional<std::filesystem::path>& documents)
{
    Begin b;
    if (std::holds_alternative<NoFile>(file)) {
        if (!first_run)
            return std::nullopt;
    } else if (const auto* unreadable = std::get_if<Unreadable>(&file)) {
        // An unreadable file opens the wizard even when first_run is false, with default progress
        // and the message as its error.
        b.error = unreadable->message;
    } else {
        b.progress = std::get<Progress>(file);
        if (b.progress.step == Step::Done)
            return std::nullopt;
        // The code challenge lives in memory only.
        if (b.progress.step == Step::Code)
            b.progress.step = Step::Email;
    }
    if (!b.progress.parent && documents)
        b.progress.parent = *documents / "Tavrik";
    return b;
}

std::vector<Step> dots(const DotFacts& f)
{
    std::vector<Step> list { Step::Welcome, Step::Choice };
    const bool account_path = f.user || f.step == Step::Email || f.step == Step::Code || f.step == Step::Account
        || f.step == Step::Restore;
    if (!account_path) {
        list.push_back(Step::Notebook);
        list.push_back(Step::Profile);
        return list;
    }
    list.push_back(Step::Email);
    list.push_back(Step::Code);
    list.push_back(Step::Account);
    // The account's notebooks are restored instead of a new one made.
    const bool restoring = f.server_notebooks > 0 && !f.root && !f.new_remote;
    // With 2 notebooks on the server, no root and no new_remote, the Notebook dot is left out; a
    // root or a pending new_remote brings it back.
    if (!restoring)
        list.push_back(Step::Notebook);
    list.push_back(Step::Restore);
    const bool unsaved_profile = !f.profile_revision || *f.profile_revision == "0";
    const bool restoring_without_root = f.server_notebooks > 0 && !f.root;
    if (!f.account || f.step == Step::Profile || (!restoring_without_root && unsaved_profile))
        list.push_back(Step::Profile);
    return list;
}

std::optional<SlideOffsets> slide_offsets(double t, double width, bool back)
{
    if (t >= 1)
        return std::nullopt;
    // Smoothstep easing: at t = 0.25, e is 0.0625 * 2.5 = 0.15625, so a width of 400 gives the
    // offsets -62.5 and 337.5. Going back mirrors both signs.
    const double e = t * t * (3 - 2 * t);
    const double d = back ? -width : width;
    return SlideOffsets { -d * e, d * (1 - e) };
}

std::optional<Step> back_target(Step step, bool user_set)
{
    switch (step) {
    case Step::Choice:
        return Step::Welcome;
    case Step::Email:
    case Step::Notebook:
        // Once a user is set, the way back to Choice is closed.
        if (!user_set)
            return Step::Choice;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

Submit submit_action(Step step)
{
    switch (step) {
    case Step::Welcome:
        return Submit::SavePreferences;
    case Step::Email:
        return Submit::SendCode;
    case Step::Code:
        return Submit::Verify;
    case Step::Account:
        return Submit::LoadOnline;
    case Step::Notebook:
        return Submit::CreateLocal;
    case Step::Restore:
        return Submit::NextSync;
    case Step::Profile:
        return Submit::FinishProfile;
    case Step::Choice:
    case Step::Done:
        return Submit::Nothing;
    }
    return Submit::Nothing;
}

} // namespace tavrik_desktop::workspace::onboarding
