#include "tavrik_desktop/app/stand_ins.h"

#include "tavrik_desktop/workspace/view/markdown/languages.h"

namespace tavrik_desktop::app {

void configure_markdown() { workspace::view::markdown::configure_markdown(); }

void launch_update_gate(std::function<void()> continuation)
{
    continuation();
}

} // namespace tavrik_desktop::app
