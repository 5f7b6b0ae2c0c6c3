/*
 * Reads five theme colours from the kit afresh on each call and keeps no copy, so code that calls
 * it while painting draws with whatever the kit holds then.
 */
#include "tavrik_desktop/modal/colors.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

namespace tavrik_desktop::modal {

Colors colors()
{
    const auto& colours = theme::kit().colours;
    return Colors {
        .background = theme::to_qcolor(colours.background),
        .foreground = theme::to_qcolor(colours.foreground),
        .popover = theme::to_qcolor(colours.popover),
        .popover_foreground = theme::to_qcolor(colours.popover_foreground),
        .border = theme::to_qcolor(colours.border),
    };
}

} // namespace tavrik_desktop::modal
