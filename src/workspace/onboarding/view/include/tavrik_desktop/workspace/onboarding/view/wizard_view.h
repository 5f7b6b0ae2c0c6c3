// The first-run wizard's frame: the page of the current step over the whole
// window, sliding in from the side when the step changes, and the row of
// step dots. It follows the wizard's changed(), coalesced: a page is rebuilt
// when the shown step (or uploading flag) changes and refreshed in place
// otherwise. The window draws no title bar of its own, so neither does the
// frame. UI thread only.
#pragma once

class QWidget;

namespace tavrik_desktop::workspace::onboarding {
class Wizard;
}

namespace tavrik_desktop::workspace::onboarding::view {

// The frame of `wizard`; its parent owns it. Object name "wizard".
QWidget* wizard_view(Wizard& wizard, QWidget* parent = nullptr);

// Draws every pending change now, as the coalesced refresh would.
void render_now(QWidget* view);

} // namespace tavrik_desktop::workspace::onboarding::view
