#include "tavrik_desktop/modal/colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace tavrik_desktop::modal {

Colors colors()
{
    QPalette palette = QGuiApplication::palette();
    return Colors {
        .background = palette.color(QPalette::Window),
        .foreground = palette.color(QPalette::WindowText),
        .popover = palette.color(QPalette::Base),
        .popover_foreground = palette.color(QPalette::Text),
        .border = palette.color(QPalette::Mid),
    };
}

} // namespace tavrik_desktop::modal
