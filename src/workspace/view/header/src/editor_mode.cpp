// The editor mode control.
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "widgets.h"

#include "tavrik_desktop/icons/icon.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QToolButton>

namespace tavrik_desktop::workspace::view {

namespace {

constexpr int BUTTON_WIDTH = 34;
constexpr int BUTTON_HEIGHT = 32;
constexpr int MODE_ICON = 16;

// One mode: the current one filled in the active-list colour, the others
// only while hovered; the focus ring in the primary colour.
class ModeButton final : public QToolButton {
public:
    // The enum value doubles as the object name, the same number that editor_mode_picker() gives
    // the button as its id in the group.
    ModeButton(EditorMode mode, QWidget* parent) : QToolButton(parent), m_mode(mode)
    {
        setObjectName(QString::number(static_cast<int>(mode)));
        setCheckable(true);
        setFixedSize(BUTTON_WIDTH, BUTTON_HEIGHT);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(qt(mode_tooltip(mode)));
        // Qt repaints a widget with this attribute when the pointer enters or leaves; paintEvent()
        // reads underMouse() and would otherwise show a stale hover fill.
        setAttribute(Qt::WA_Hover);
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side centres the 1 px focus ring on whole pixels and keeps it
        // from being clipped at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        if (isChecked() || underMouse())
            painter.fillPath(shape, detail::colour(&theme::Colours::list_active));
        if (hasFocus()) {
            painter.setPen(QPen(detail::colour(&theme::Colours::primary), 1));
            painter.drawPath(shape);
        }
        const QColor ink = isChecked() ? detail::colour(&theme::Colours::sidebar_accent_foreground)
                                       : detail::colour(&theme::Colours::muted_foreground);
        const std::string path = "icons/" + std::string(mode_icon(m_mode)) + ".svg";
        const QPixmap icon = icons::icon_pixmap(path, MODE_ICON, ink, devicePixelRatioF());
        // Centred in the fixed size: (34 - 16) / 2 = 9 from the left and (32 - 16) / 2 = 8 from
        // the top.
        painter.drawPixmap((width() - MODE_ICON) / 2, (height() - MODE_ICON) / 2, icon);
    }

private:
    EditorMode m_mode;
};

// The control's rounded frame in the secondary colour.
class ModePicker final : public QWidget {
public:
    using QWidget::QWidget;
    // Set by editor_mode_picker() right after construction and owned by the picker as its child;
    // set_picker_mode() relies on it being there.
    QButtonGroup* group = nullptr;
    // May be null, in which case a click still moves the selection but reports nothing.
    std::unique_ptr<ModeChoice> choice;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, detail::colour(&theme::Colours::secondary));
    }
};

} // namespace

// Builds one button per entry of EDITOR_MODES and takes over `on_select`, which lives as long as
// the picker. The result belongs to `parent` in the usual Qt way.
QWidget* editor_mode_picker(const components::ElementId& id, EditorMode current,
                            std::unique_ptr<ModeChoice> on_select, QWidget* parent)
{
    auto* picker = new ModePicker(parent);
    picker->choice = std::move(on_select);
    picker->setObjectName(id.object_name());
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(picker);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    picker->group = new QButtonGroup(picker);
    picker->group->setExclusive(true);
    for (EditorMode mode : EDITOR_MODES) {
        auto* button = new ModeButton(mode, picker);
        button->setChecked(mode == current);
        // With the enum value as id, the click handler can cast the id back to a mode and
        // set_picker_mode() can look up the button by mode.
        picker->group->addButton(button, static_cast<int>(mode));
        layout->addWidget(button);
    }
    // clicked, not toggled: choosing the mode already shown still counts.
    QObject::connect(picker->group, &QButtonGroup::idClicked, picker,
                     [picker](int id) {
                         if (picker->choice)
                             picker->choice->choose(static_cast<EditorMode>(id));
                     });
    return picker;
}

// Moves the selection without reporting a choice: setChecked() emits toggled but not clicked, so
// following the workspace's mode never runs `choice` again. The exclusive group unchecks the
// former button. A widget that is not a ModePicker, or null, is ignored.
void set_picker_mode(QWidget* picker, EditorMode mode)
{
    auto* own = dynamic_cast<ModePicker*>(picker);
    if (!own)
        return;
    if (QAbstractButton* button = own->group->button(static_cast<int>(mode)); button && !button->isChecked())
        button->setChecked(true);
}

} // namespace tavrik_desktop::workspace::view
