// Pieces the search and calendar views share. Internal.
#pragma once

#include "tavrik_desktop/theme/palette.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::navigation::detail {

// A view refresh_navigation_view() applies the workspace to again.
class Refreshable {
public:
    virtual ~Refreshable() = default;
    virtual void refresh() = 0;
};

// A colour slot of the kit theme as it is now.
QColor colour(theme::Hsla theme::Colours::*slot);

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal);

// A plain-text label in `pixels` px text.
QLabel* text_label(const QString& text, int pixels, QFont::Weight weight = QFont::Normal);

// Sets the label's text colour from a theme slot, again on every theme change.
void tint(QLabel* label, theme::Hsla theme::Colours::*slot);

// Runs `apply` now and after every theme change while `owner` lives.
void on_theme(QWidget* owner, std::function<void()> apply);

// Slim scroll bars without arrows for the widgets under `scope` ("#id").
QString scroll_bar_css(const QString& scope);

// Runs `action` after the current refresh (the application's deferral port,
// else a queued call).
void defer(Workspace& workspace, std::function<void()> action);

} // namespace tavrik_desktop::workspace::view::navigation::detail
