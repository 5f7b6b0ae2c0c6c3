// The application's buttons: text buttons in a primary and a secondary style
// on one shared base, square icon buttons with a tooltip, the "×" close
// button, and two wrappers that give the kit button the application's
// sizes. Each builder returns a fresh QPushButton that the caller completes
// (clicked handlers, focus, layout). Colours come from the theme's style
// sheet (theme/style_sheet.h), so they follow every later apply; hover and
// focus refine them there. UI thread only.
#pragma once

#include "tavrik_desktop/components/element_id.h"

class QPushButton;
class QWidget;

namespace tavrik_desktop::components::button {

// Height, minimum width and minimum height 28 px; 12 px of padding left and
// right; radius 6 px; 14 px text; hand cursor. No content.
QPushButton* base(const ElementId& id, QWidget* parent = nullptr);

// The base in `primary`, text `primary_foreground` at weight 600; no hover
// change; `primary_hover` while focused.
QPushButton* primary(const ElementId& id, const Text& label, QWidget* parent = nullptr);

// The base in `secondary`, or `list_active` when `selected`; the inherited
// text colour at normal weight; `list_active` under hover and focus.
QPushButton* secondary(const ElementId& id, const Text& label, bool selected, QWidget* parent = nullptr);
// Changes a secondary button's selected flag after it was built.
void set_selected(QPushButton* button, bool selected);

// A 28 × 28 frame that never shrinks, radius 8 px, a transparent 1 px border
// (`muted_foreground` while focused), no background (`list_hover` under
// hover), hand cursor and the tooltip; `content` is centred in it and lets
// clicks through to the button. `flag` has no effect.
QPushButton* icon_content(const ElementId& id, QWidget* content, const Text& tooltip, bool flag,
                          QWidget* parent = nullptr);
// The frame around the application icon `icon_name` ("refresh-cw", ...) at
// 16 px in `sidebar_primary_foreground`.
QPushButton* icon(const ElementId& id, std::string_view icon_name, const Text& tooltip, bool flag,
                  QWidget* parent = nullptr);

// The "×" at 18 px in `muted_foreground` (`link` while focused, `foreground`
// under hover), 28 × 28, never shrinks, with the tooltip.
QPushButton* close(const ElementId& id, const Text& tooltip, QWidget* parent = nullptr);

// The kit button, whose label, icon, variant and handlers the caller sets:
// height 28 px, minimum 28 × 28.
QPushButton* action(const ElementId& id, QWidget* parent = nullptr);
// The kit button with a drop-down caret after its label: height 34 px,
// minimum 28 × 34, 12 px of padding left and right.
QPushButton* dropdown(const ElementId& id, QWidget* parent = nullptr);

// The kit button's look: plain (a raised surface with a border), ghost (no
// background until hovered) or primary (the accent).
enum class Variant { Plain, Ghost, Primary };
void set_variant(QPushButton* button, Variant variant);

} // namespace tavrik_desktop::components::button
