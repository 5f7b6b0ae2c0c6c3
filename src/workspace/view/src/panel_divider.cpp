/*
 * Limits the widths of the sidebar and the task details, and supplies the handle dragged to change
 * them. The handle resizes nothing itself: from press to release it reports the pointer's position
 * to the enclosing WorkspaceWindow through panel_drag. The width functions keep no state and
 * depend only on their arguments and the minimum widths.
 */
#include "tavrik_desktop/workspace/view/panel_divider.h"

#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tavrik_desktop::workspace::view {

float sidebar_width_at(double x, double viewport_width)
{
    // At a viewport of 1000 the limit is 400, or the minimum width if that is larger. Without the
    // max, a narrow viewport would put the upper bound below the lower one, which std::clamp does
    // not allow.
    const double upper = std::max<double>(SIDEBAR_MIN_WIDTH, 0.4 * viewport_width);
    return static_cast<float>(std::clamp<double>(x, SIDEBAR_MIN_WIDTH, upper));
}

float details_width_at(double x, double viewport_width)
{
    const double upper = std::max<double>(DETAILS_MIN_WIDTH, 0.65 * viewport_width);
    // This panel is measured from the right edge: x = 700 in a viewport of 1000 gives 300, before
    // the bounds apply.
    return static_cast<float>(std::clamp<double>(viewport_width - x, DETAILS_MIN_WIDTH, upper));
}

float details_panel_width(std::optional<float> dragged, double row_width)
{
    // Until a width has been dragged, the panel takes a third of the row, so a row of 900 gives
    // 300. A dragged 800 in that row is cut to 585.
    const double wanted = dragged ? double(*dragged) : row_width / 3.0;
    // The lower bound wins when the row is too narrow for both.
    return static_cast<float>(std::max<double>(DETAILS_MIN_WIDTH, std::min(wanted, 0.65 * row_width)));
}

float sidebar_draw_width(float sidebar_width, double viewport_width)
{
    // No minimum applies here: a width of 300 in a viewport of 500 is drawn at 200, and the
    // caller's own value stays unchanged.
    return static_cast<float>(std::min<double>(sidebar_width, 0.4 * viewport_width));
}

namespace {

class Divider final : public QWidget {
public:
    Divider(bool sidebar, QWidget* parent) : QWidget(parent), m_sidebar(sidebar)
    {
        setObjectName(sidebar ? QStringLiteral("resize-sidebar") : QStringLiteral("resize-task-details"));
        setFixedWidth(DIVIDER_WIDTH);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setCursor(Qt::SplitHCursor);
        // Makes Qt send the hover events that event() turns into repaints; without them the line
        // would not follow the pointer.
        setAttribute(Qt::WA_Hover);
        QObject::connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        // Moves outside the handle keep resizing until the release.
        grabMouse(Qt::SplitHCursor);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_dragging)
            return;
        // Finds the nearest enclosing window at each move, so the handle stores no pointer to it.
        // Outside a WorkspaceWindow the drag has no effect.
        for (QWidget* up = parentWidget(); up; up = up->parentWidget())
            if (auto* window = qobject_cast<WorkspaceWindow*>(up)) {
                const QPointF at = mapTo(window, event->position());
                window->panel_drag(PanelDivider { m_sidebar }, at.x());
                break;
            }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_dragging) {
            m_dragging = false;
            releaseMouse();
        }
        event->accept();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto& colours = theme::kit().colours;
        // The sidebar's handle paints no background of its own, so whatever lies behind it shows
        // through.
        if (!m_sidebar)
            painter.fillRect(rect(), theme::to_qcolor(colours.background));
        // A thin line in the handle's middle while it is hovered or dragged.
        if (m_dragging || underMouse()) {
            QColor line = theme::to_qcolor(colours.primary);
            line.setAlphaF(0.6);
            // The line is two pixels wide: a handle 8 wide would have it at x = 3 and 4.
            painter.fillRect(QRect(width() / 2 - 1, 0, 2, height()), line);
        }
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }

private:
    bool m_sidebar;
    bool m_dragging = false;
};

} // namespace

QWidget* panel_divider(bool sidebar, const theme::Colours&, QWidget* parent)
{
    // The colours are read at paint time so that the handle follows every
    // later apply of the theme.
    return new Divider(sidebar, parent);
}

} // namespace tavrik_desktop::workspace::view
