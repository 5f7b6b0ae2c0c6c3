/*
 * Gives labels, colours and scroll bars their look from the current theme, and postpones work
 * until later. Colours are read at the moment of the call and not tracked, so anything that must
 * follow a theme change goes through on_theme(), as tint() does for labels.
 */
#include "widgets.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>

namespace tavrik_desktop::workspace::view::navigation::detail {

QColor colour(theme::Hsla theme::Colours::*slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot);
}

// Works on its own copy, and sets the weight even when the caller names none, so a bold base font
// comes back normal.
QFont sized(QFont font, int pixels, QFont::Weight weight)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* text_label(const QString& text, int pixels, QFont::Weight weight)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), pixels, weight));
    return label;
}

void on_theme(QWidget* owner, std::function<void()> apply)
{
    // Has to run before the next line moves `apply` away. `owner` is the connection's context, so
    // Qt disconnects when it is destroyed and the callback may hold a raw pointer to it.
    apply();
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, owner, std::move(apply));
}

void tint(QLabel* label, theme::Hsla theme::Colours::*slot)
{
    on_theme(label, [label, slot] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour(slot));
        label->setPalette(palette);
    });
}

QString scroll_bar_css(const QString& scope)
{
    const auto& c = theme::kit().colours;
    using theme::style::css_colour;
    return QStringLiteral(
        " %1 QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px 2px 1px; }"
        " %1 QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 28px; }"
        " %1 QScrollBar::handle:vertical:hover { background: %3; }"
        " %1 QScrollBar::add-line, %1 QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
        " %1 QScrollBar::add-page, %1 QScrollBar::sub-page { background: none; }")
        .arg(scope, css_colour(c.scrollbar_thumb), css_colour(c.scrollbar_thumb_hover));
}

// Without a port the action waits in the application object's event queue; with no application
// object either, it doesn't run.
void defer(Workspace& workspace, std::function<void()> action)
{
    const ApplicationWindows& application = workspace.ports().application;
    if (application.defer) {
        application.defer(std::move(action));
        return;
    }
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
}

} // namespace tavrik_desktop::workspace::view::navigation::detail
