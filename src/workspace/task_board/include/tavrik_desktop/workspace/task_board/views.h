// The filter panel and the save-filter dialog as widgets: thin views over
// FilterForm and SaveFilter (filters.h) that draw them and forward the
// user's choices. UI thread only.
#pragma once

#include <memory>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::task_board {

class SaveFilter;

// The panel of the window's open filter form: a header, the scrolling
// "filter-options" with its sections and a footer. It follows the form that
// the window holds and is empty while none is open. Its parts are made when
// it is first polished (shown, or asked to polish), in the parent it shows in.
QWidget* filter_panel_view(Workspace& workspace, QWidget* parent = nullptr);

// The dialog's content over `dialog`, inside the modal window `window`.
QWidget* save_filter_view(std::unique_ptr<SaveFilter> dialog, QWidget* window);

// Installs the opener that shows the dialog as a modal window (360 × 165)
// titled "Zapisz filtr".
void install();

} // namespace tavrik_desktop::workspace::task_board
