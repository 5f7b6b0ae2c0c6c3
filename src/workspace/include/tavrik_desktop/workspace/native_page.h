// What the window frame needs of a native editor page (the note page, the
// canvas card text page, the task description page, the history preview):
// its visible flag, the request to make its view invisible, its
// tooltip-exclusion area and, for the note page, leaving its document. The
// editor host implements it; tests fake it. UI thread only.
#pragma once

namespace tavrik_desktop::workspace::view {

class NativePage {
public:
    virtual ~NativePage() = default;
    // Set by the code that places and shows the page.
    virtual bool visible() const = 0;
    virtual void set_visible_flag(bool visible) = 0;
    // Asks the page's view to become invisible; failures are the host's.
    virtual void request_invisible() = 0;
    virtual void clear_tooltip_area() = 0;
    // Hides the view, clears the tooltip area and forgets the loaded
    // document (unless a snapshot request is pending).
    virtual void leave_document() = 0;
};

// Hides a page once: a visible page is asked to become invisible and its
// flag cleared; the tooltip area is cleared in any case. Null: nothing.
inline void hide_page(NativePage* page)
{
    if (!page)
        return;
    if (page->visible()) {
        page->request_invisible();
        page->set_visible_flag(false);
    }
    page->clear_tooltip_area();
}

// The pages a window holds; each null while the workspace holds none.
struct NativePages {
    NativePage* note = nullptr;
    NativePage* canvas_text = nullptr;
    NativePage* task_description = nullptr;
};

} // namespace tavrik_desktop::workspace::view
