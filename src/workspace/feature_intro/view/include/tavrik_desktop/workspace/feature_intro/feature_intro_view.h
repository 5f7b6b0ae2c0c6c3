// The card of a feature introduction, which stands in the content area for
// the task board (calendar false) or the calendar until its button is
// pressed. The window's frame decides when it shows. UI thread only.
#pragma once

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::feature_intro {

// The card's sizes in logical px: the card is CARD_WIDTH wide and its hint
// column HINTS_WIDTH, each narrowed to what the area or the card leaves.
inline constexpr int CARD_WIDTH = 480;
inline constexpr int HINTS_WIDTH = 400;
inline constexpr int AREA_PADDING_Y = 32;
inline constexpr int AREA_PADDING_X = 20;

// Finishes the introduction for the window and redraws it: the card goes at
// once, and "feature-intros.json" is written by a job on the ports'
// run_intro_write. A failure to record it goes to the error line ("Nie
// udało się zapisać wprowadzenia: " and the error) and brings the card
// back; a later success takes that line away (any other error line stays).
void finish(Workspace& workspace, bool calendar);

// "feature-introduction", filling the area, holding "feature-intro-card":
// the illustration ("feature-intro-picture"), the title
// ("feature-intro-title"), the two hints ("feature-intro-hints", each an
// icon beside "feature-intro-hint" text) and the button
// "finish-feature-intro", which runs finish. Texts are shown in the
// language selected when the card is built.
QWidget* feature_intro_view(Workspace& workspace, bool calendar);

} // namespace tavrik_desktop::workspace::feature_intro
