/*
 * Builds push buttons that carry their look as dynamic properties for the style sheet to match. A
 * shared maker sets the name, the kind and the cursor, and each builder then adds its size and
 * content. Properties set while building are read at the button's first polish; the setters that
 * may be called later go through repolish instead, so that a visible button changes too.
 */
#include "tavrik_desktop/components/button.h"

#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/theme/style_sheet.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace tavrik_desktop::components::button {

namespace style = theme::style;

namespace {

constexpr int HEIGHT = 28;
constexpr int DROPDOWN_HEIGHT = 34;
constexpr int ICON_BUTTON = 28;
constexpr int ICON = 16;
constexpr int CARET = 16;
constexpr int SIDE_PADDING = 12;

void repolish(QWidget* widget)
{
    // A button not polished yet takes its properties with its first polish
    // (shown or measured): polishing it now as well would only double the
    // style sheet's matching for every button a view builds.
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return;
    // Style sheet rules that test a property are matched when a widget is polished, so a changed
    // property shows only after the old polish is undone and a new one made.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// `button` lets a caller pass in a subclass; `parent` is then unused here, so the passed button
// must already have its own.
QPushButton* make(const ElementId& id, const char* kind, QWidget* parent, QPushButton* button = nullptr)
{
    if (!button)
        button = new QPushButton(parent);
    button->setObjectName(id.object_name());
    button->setProperty(style::BUTTON, QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    // Inside a QDialog push buttons are auto-default unless told otherwise, and Enter could then
    // press one of them.
    button->setAutoDefault(false);
    return button;
}

// The kit button with a drop-down caret: the caret is painted in the right
// padding, after the label, in the text colour.
class DropdownButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The ordinary button is painted first and the caret goes on top. The option is filled in
    // again here because the base class keeps its own to itself, and the caret needs the text
    // colour from its palette.
    void paintEvent(QPaintEvent* event) override
    {
        QPushButton::paintEvent(event);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QColor colour = option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                   QPalette::ButtonText);
        const QPixmap caret = icons::icon_pixmap("icons/chevron-down.svg", CARET, colour, devicePixelRatioF());
        if (caret.isNull())
            return;
        QPainter painter(this);
        // Placed from the right edge and centred in height: in a button 100 px wide and 34 px high
        // the caret's corner is at x = 100 - 12 - 16 = 72, y = (34 - 16) / 2 = 9.
        painter.drawPixmap(width() - SIDE_PADDING - CARET, (height() - CARET) / 2, caret);
    }
};

} // namespace

QPushButton* base(const ElementId& id, QWidget* parent)
{
    QPushButton* button = make(id, "base", parent);
    button->setFixedHeight(HEIGHT);
    button->setMinimumSize(HEIGHT, HEIGHT);
    // The height stays fixed while the width may grow beyond what the label asks for.
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

QPushButton* primary(const ElementId& id, const Text& label, QWidget* parent)
{
    QPushButton* button = base(id, parent);
    // Replaces the kind that base() set, so the button matches the rules of one kind. No repolish
    // is needed on a button just built.
    button->setProperty(style::BUTTON, QStringLiteral("primary"));
    button->setText(label.value);
    return button;
}

QPushButton* secondary(const ElementId& id, const Text& label, bool selected, QWidget* parent)
{
    QPushButton* button = base(id, parent);
    button->setProperty(style::BUTTON, QStringLiteral("secondary"));
    button->setProperty(style::SELECTED, selected);
    button->setText(label.value);
    return button;
}

void set_selected(QPushButton* button, bool selected)
{
    // A property that was never set reads as false, so clearing the flag on such a button changes
    // nothing. The early return also spares a needless repolish.
    if (button->property(style::SELECTED).toBool() == selected)
        return;
    button->setProperty(style::SELECTED, selected);
    repolish(button);
}

QPushButton* icon_content(const ElementId& id, QWidget* content, const Text& tooltip, bool, QWidget* parent)
{
    QPushButton* button = make(id, "icon", parent);
    button->setFixedSize(ICON_BUTTON, ICON_BUTTON);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Null content is allowed and leaves an empty frame.
    if (content) {
        auto* layout = new QHBoxLayout(button);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The button becomes the owner of the content here and deletes it with itself.
        content->setParent(button);
        content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        layout->addWidget(content, 0, Qt::AlignCenter);
    }
    button->setToolTip(tooltip.value);
    return button;
}

QPushButton* icon(const ElementId& id, std::string_view icon_name, const Text& tooltip, bool flag, QWidget* parent)
{
    const std::string path = "icons/" + std::string(icon_name) + ".svg";
    // Made without a parent; icon_content gives it one. The name "refresh-cw" becomes the path
    // "icons/refresh-cw.svg".
    QWidget* drawing = icons::icon(path, ICON);
    drawing->setProperty(style::PART, QStringLiteral("button-icon"));
    return icon_content(id, drawing, tooltip, flag, parent);
}

QPushButton* close(const ElementId& id, const Text& tooltip, QWidget* parent)
{
    QPushButton* button = make(id, "close", parent);
    // The cross is a text, not an icon, so the style sheet's text colour applies to it.
    button->setText(QStringLiteral("\u00d7"));
    button->setFixedSize(ICON_BUTTON, ICON_BUTTON);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setToolTip(tooltip.value);
    return button;
}

QPushButton* action(const ElementId& id, QWidget* parent)
{
    QPushButton* button = make(id, "action", parent);
    button->setFixedHeight(HEIGHT);
    button->setMinimumSize(HEIGHT, HEIGHT);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

QPushButton* dropdown(const ElementId& id, QWidget* parent)
{
    // The subclass is created with the parent here, because make() does not set one on a button it
    // is given.
    QPushButton* button = make(id, "dropdown", parent, new DropdownButton(parent));
    button->setFixedHeight(DROPDOWN_HEIGHT);
    button->setMinimumSize(HEIGHT, DROPDOWN_HEIGHT);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

void set_variant(QPushButton* button, Variant variant)
{
    switch (variant) {
    case Variant::Plain:
        // An invalid QVariant removes the dynamic property, so rules that ask for a variant no
        // longer match.
        button->setProperty(style::VARIANT, QVariant());
        break;
    case Variant::Ghost:
        button->setProperty(style::VARIANT, QStringLiteral("ghost"));
        break;
    case Variant::Primary:
        button->setProperty(style::VARIANT, QStringLiteral("primary"));
        break;
    }
    repolish(button);
}

} // namespace tavrik_desktop::components::button
