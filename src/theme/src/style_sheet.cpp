/*
 * Turns a KitTheme into the two things Qt widgets are styled by: a style sheet and a QPalette.
 * application_style_sheet fills the template's "@" placeholders from the theme's slots by name,
 * and application_palette maps the slots to Qt's colour roles. The sheet's rules select widgets by
 * properties such as tavrikButton or tavrikSurface, so a widget has to carry the property to be
 * styled by them. Both functions only compute a result; installing it is left to the caller.
 */
#include "tavrik_desktop/theme/style_sheet.h"

#include "tavrik_desktop/theme/material.h"

#include <QColor>

#include <algorithm>

namespace tavrik_desktop::theme::style {

// Writes a colour in the notation Qt's style sheets read. Opaque colours get "#rrggbb" and others
// "#aarrggbb", with the alpha first: 0x1c1a1d at alpha 128 becomes "#801c1a1d". parse_hex in the
// palette code expects the alpha last, so the two forms cannot be exchanged.
QString css_colour(const Hsla& colour)
{
    const QColor c = to_qcolor(colour);
    // The test uses the 8-bit alpha, so a colour that rounds to 255 is written as opaque.
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

namespace {

// The sheet as a template: "@slot" stands for the colour of that slot,
// "@veil" for the sidebar veil. Within one selector's pseudo-states the
// focus rules come before the hover rules: under both, hover wins.
constexpr const char* SHEET = R"(
QToolTip {
    color: @popover_foreground; background-color: @popover; border: 1px solid @border;
    border-radius: 6px; padding: 4px 8px; font-size: 13px;
}
QPushButton[tavrikButton] { outline: none; }
QPushButton[tavrikButton="base"], QPushButton[tavrikButton="primary"], QPushButton[tavrikButton="secondary"] {
    border: 0px solid transparent; border-radius: 6px; padding: 0px 12px; font-size: 14px;
    background-color: transparent;
}
QPushButton[tavrikButton="primary"] { background-color: @primary; color: @primary_foreground; font-weight: 600; }
QPushButton[tavrikButton="primary"]:focus { background-color: @primary_hover; }
QPushButton[tavrikButton="secondary"] { background-color: @secondary; font-weight: normal; }
QPushButton[tavrikButton="secondary"][selected="true"] { background-color: @list_active; }
QPushButton[tavrikButton="secondary"]:focus { background-color: @list_active; }
QPushButton[tavrikButton="secondary"]:hover { background-color: @list_active; }
QPushButton[tavrikButton="icon"] {
    background-color: transparent; border: 1px solid transparent; border-radius: 8px; padding: 0px;
}
QPushButton[tavrikButton="icon"]:focus { border-color: @muted_foreground; }
QPushButton[tavrikButton="icon"]:hover { background-color: @list_hover; }
QWidget[tavrikPart="button-icon"] { color: @sidebar_primary_foreground; }
QPushButton[tavrikButton="close"] {
    background-color: transparent; border: 0px solid transparent; padding: 0px; font-size: 18px;
    color: @muted_foreground;
}
QPushButton[tavrikButton="close"]:focus { color: @link; }
QPushButton[tavrikButton="close"]:hover { color: @foreground; }
QPushButton[tavrikButton="action"], QPushButton[tavrikButton="dropdown"] {
    background-color: @secondary; color: @foreground; border: 1px solid @border; border-radius: 6px;
    padding: 0px 9px; font-size: 14px;
}
QPushButton[tavrikButton="dropdown"] { padding: 0px 31px 0px 11px; text-align: left; }
QPushButton[tavrikButton="action"]:focus, QPushButton[tavrikButton="dropdown"]:focus { border-color: @ring; }
QPushButton[tavrikButton="action"]:hover, QPushButton[tavrikButton="dropdown"]:hover {
    background-color: @secondary_hover;
}
QPushButton[tavrikButton="action"]:pressed, QPushButton[tavrikButton="dropdown"]:pressed {
    background-color: @secondary_active;
}
QPushButton[tavrikButton="action"][variant="ghost"], QPushButton[tavrikButton="dropdown"][variant="ghost"] {
    background-color: transparent; border-color: transparent;
}
QPushButton[tavrikButton="action"][variant="ghost"]:focus, QPushButton[tavrikButton="dropdown"][variant="ghost"]:focus {
    border-color: @ring;
}
QPushButton[tavrikButton="action"][variant="ghost"]:hover, QPushButton[tavrikButton="dropdown"][variant="ghost"]:hover {
    background-color: @list_hover;
}
QPushButton[tavrikButton="action"][variant="ghost"]:pressed, QPushButton[tavrikButton="dropdown"][variant="ghost"]:pressed {
    background-color: @list_active;
}
QPushButton[tavrikButton="action"][selected="true"] { background-color: @list_active; border-color: @border; }
QPushButton[tavrikButton="action"][variant="primary"], QPushButton[tavrikButton="dropdown"][variant="primary"] {
    background-color: @primary; color: @primary_foreground; border-color: @primary; font-weight: 600;
}
QPushButton[tavrikButton="action"][variant="primary"]:hover, QPushButton[tavrikButton="dropdown"][variant="primary"]:hover {
    background-color: @primary_hover;
}
QPushButton[tavrikButton="action"][variant="primary"]:pressed, QPushButton[tavrikButton="dropdown"][variant="primary"]:pressed {
    background-color: @primary_active;
}
QPushButton[tavrikButton]:disabled { color: @muted_foreground; }
QAbstractButton[tavrikToggle="frame"] {
    background-color: transparent; border: 1px solid transparent; border-radius: 15px; padding: 4px;
}
QAbstractButton[tavrikToggle="frame"]:focus { border-color: @primary; }
QWidget[tavrikSurface="sidebar"] { background-color: @sidebar; }
QWidget[tavrikSurface="workspace"] { background-color: @veil; }
QLabel[tavrikToast="text"] { color: @foreground; font-size: 14px; background-color: transparent; }
QWidget[tavrikToast="icon"] { color: @primary; }
QLabel[tavrikToast="restart"] { color: @link; font-size: 12px; background-color: transparent; }
QLabel[tavrikToast="restart"][focused="true"] { text-decoration: underline; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 0px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px 2px; }
QScrollBar::handle { background: @scrollbar_thumb; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 24px; margin: 0px 2px; }
QScrollBar::handle:horizontal { min-width: 24px; margin: 2px 0px; }
QScrollBar::handle:hover { background: @scrollbar_thumb_hover; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

} // namespace

// Expands the template by plain text replacement, one pass over the sheet for each slot name. A
// placeholder whose name is neither a slot nor "veil" stays in the text as it is, so a new
// placeholder needs a slot of exactly that name.
QString application_style_sheet(const KitTheme& theme)
{
    // Works on a fresh copy of the template, so each theme starts from the untouched placeholders.
    QString sheet = QString::fromUtf8(SHEET);
    // Longest names first, so that "@primary" does not eat "@primary_hover".
    std::vector<std::string_view> names = Colours::slot_names();
    // If "@popover" were replaced first with white, "@popover_foreground" would turn into
    // "#ffffff_foreground". Names of equal length may come in any order, since neither can be the
    // beginning of the other. The sort runs on a local copy and leaves the shared list of names
    // alone.
    std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    // The veil is computed from the sidebar colour and is no slot, so the loop below would not
    // replace it.
    sheet.replace(QStringLiteral("@veil"), css_colour(to_hsla(material::sidebar_veil_rgb(theme))));
    for (std::string_view name : names) {
        const QString key = QLatin1Char('@') + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        // The lookup cannot return null, because the names come from the same macro list that
        // slot() searches. The inserted text starts with "#" and contains no "@", so a later pass
        // cannot mistake it for a placeholder.
        sheet.replace(key, css_colour(*theme.colours.slot(name)));
    }
    return sheet;
}

// Covers what is painted from the palette and not by a sheet rule, such as text selections and
// placeholder text. Several roles share a slot: Window and Base are both the background, and
// visited links look like unvisited ones.
QPalette application_palette(const KitTheme& theme)
{
    const Colours& k = theme.colours;
    QPalette palette;
    // QPalette::All writes the active, inactive and disabled groups at once, so widgets keep their
    // colours when their window loses focus.
    auto set = [&palette](QPalette::ColorRole role, const Hsla& colour) {
        palette.setColor(QPalette::All, role, to_qcolor(colour));
    };
    set(QPalette::Window, k.background);
    set(QPalette::WindowText, k.foreground);
    set(QPalette::Base, k.background);
    set(QPalette::AlternateBase, k.list_hover);
    set(QPalette::Text, k.foreground);
    set(QPalette::PlaceholderText, k.muted_foreground);
    set(QPalette::Button, k.secondary);
    set(QPalette::ButtonText, k.secondary_foreground);
    set(QPalette::BrightText, k.primary_foreground);
    set(QPalette::Highlight, k.selection);
    set(QPalette::HighlightedText, k.foreground);
    set(QPalette::ToolTipBase, k.popover);
    set(QPalette::ToolTipText, k.popover_foreground);
    set(QPalette::Link, k.link);
    set(QPalette::LinkVisited, k.link);
    set(QPalette::Light, k.popover);
    set(QPalette::Midlight, k.input);
    set(QPalette::Mid, k.border);
    set(QPalette::Dark, k.input);
    set(QPalette::Shadow, k.input);
    // Has to follow the calls above, because those also write the disabled group and would undo
    // the muted text colour set here.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, to_qcolor(k.muted_foreground));
    return palette;
}

} // namespace tavrik_desktop::theme::style
