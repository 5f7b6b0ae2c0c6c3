/*
 * Passes popover calls on to the modal module and keeps one process-wide slot for a replacement
 * implementation. Callers reach the current one through popovers(), which falls back to the
 * built-in kit while the slot is empty; set_popovers fills the slot, or clears it when given null.
 */
#include "tavrik_desktop/workspace/task_fields/popovers.h"

#include "tavrik_desktop/modal/modal.h"

#include <QtWidgets/QWidget>

namespace tavrik_desktop::workspace::task_fields {

namespace {

class KitPopovers final : public Popovers {
public:
    bool is_open(QWidget& window) override { return modal::is_open(&window); }

    bool open(QWidget& window, const PopoverRequest& request,
        const std::function<QWidget*(QWidget* modal_window)>& build) override
    {
        modal::Options options;
        options.title = request.title;
        options.size = request.size;
        options.anchor = request.anchor;
        // The content is a kit form with its own scrolling body and footer.
        options.bare = true;
        // A null result from open_view is reported as false.
        return !modal::open_view(&window, std::move(options), build).isNull();
    }

    bool with_owner(QWidget* modal_window, const std::function<void(QWidget* owner)>& work) override
    {
        return static_cast<bool>(modal::with_owner(modal_window, [&](QWidget* owner) { work(owner); }));
    }

    void close(QWidget* modal_window) override { modal::close(modal_window); }
};

std::shared_ptr<Popovers>& installed()
{
    static std::shared_ptr<Popovers> popovers;
    return popovers;
}

} // namespace

Popovers& popovers()
{
    static KitPopovers kit;
    // The returned reference does not keep the object alive: a later set_popovers can destroy it,
    // so fetch it again for each use.
    if (auto& chosen = installed())
        return *chosen;
    return kit;
}

void set_popovers(std::shared_ptr<Popovers> popovers) { installed() = std::move(popovers); }

} // namespace tavrik_desktop::workspace::task_fields
