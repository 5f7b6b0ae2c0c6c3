/*
 * Builds the bare pieces that a caller nests: buttons and dividers go into a panel's layout, the
 * panel into a lane's. Colours are written into style sheets as text, so the panel and the
 * divider's line hand follow_theme a function that builds the sheet afresh from the current theme.
 * The lane sets no colours.
 */
#include "tavrik_desktop/workspace/editor_toolbar/editor_toolbar.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QWidget>

namespace tavrik_desktop::workspace::editor_toolbar {

namespace {

// The "#AARRGGBB" form, which keeps the alpha that a plain "#RRGGBB" would lose.
QString colour(const theme::Hsla& rgb)
{
    return theme::to_qcolor(rgb).name(QColor::HexArgb);
}

// Sets `sheet()` on `widget` now and after every theme change.
template<typename Sheet>
void follow_theme(QWidget* widget, Sheet sheet)
{
    widget->setStyleSheet(sheet());
    // `widget` is also the connection's context, so Qt drops the connection when the widget is
    // destroyed and the lambda never runs on a dead pointer.
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, widget,
        [widget, sheet] { widget->setStyleSheet(sheet()); });
}

} // namespace

QWidget* lane(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("editor-toolbar-lane"));
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(12, 14, 12, 8);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignHCenter);
    return widget;
}

QWidget* panel(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("editor-toolbar-panel"));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // Set before the style sheet is applied, because the sheet's selector matches on this
    // property.
    widget->setProperty("editorToolbarPanel", true);
    widget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    layout->setAlignment(Qt::AlignCenter);
    // The selector keeps the frame off the buttons inside.
    follow_theme(widget, [] {
        // `.QWidget` matches that exact class and no subclass; the property also leaves out plain
        // QWidget children, such as a divider.
        const theme::Colours& c = theme::kit().colours;
        return QStringLiteral(".QWidget[editorToolbarPanel=\"true\"] { background-color: %1; "
                              "border: 1px solid %2; border-radius: 11px; }")
            .arg(colour(c.secondary), colour(c.border));
    });
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    // Black at 28 of 255, about 11 % opaque.
    shadow->setColor(QColor(0, 0, 0, 28));
    widget->setGraphicsEffect(shadow);
    return widget;
}

QWidget* divider(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("editor-toolbar-divider"));
    // The width less both margins leaves 9 - 8 = 1 px, so the line sits at x = 4.
    holder->setFixedSize(1 + 2 * 4, 18);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);
    auto* line = new QWidget(holder);
    line->setObjectName(QStringLiteral("editor-toolbar-divider-line"));
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setFixedSize(1, 18);
    follow_theme(line, [] {
        return QStringLiteral("QWidget { background-color: %1; }").arg(colour(theme::kit().colours.border));
    });
    layout->addWidget(line);
    return holder;
}

} // namespace tavrik_desktop::workspace::editor_toolbar
