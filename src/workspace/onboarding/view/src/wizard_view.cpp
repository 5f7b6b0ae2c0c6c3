/*
 * Shows the wizard as one page area above a row of step dots. A change in the wizard or the theme
 * queues a render, which rebuilds or refreshes the current page, lays it out and updates the dots.
 * While the wizard holds a transition, the layout step slides the old and new pages side by side
 * and asks the clock for another frame until the slide ends. The wizard is held weakly, so
 * rendering and layout do nothing once it is gone.
 */
#include "tavrik_desktop/workspace/onboarding/view/wizard_view.h"

#include "pages.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QtCore/QMetaObject>
#include <QtGui/QDesktopServices>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <cmath>

namespace tavrik_desktop::workspace::onboarding::view {

namespace {

// One animation frame of a slide.
constexpr std::chrono::milliseconds FRAME { 16 };

// Reads the kit on every call, so a repaint or render after a theme change picks up the new
// colour.
QColor slot(theme::Hsla theme::Colours::* member)
{
    return theme::to_qcolor(theme::kit().colours.*member);
}

class Dot final : public QWidget {
public:
    Dot(bool current, QWidget* parent) : QWidget(parent), m_current(current)
    {
        setObjectName(current ? QStringLiteral("wizard-dot-current") : QStringLiteral("wizard-dot"));
        setFixedSize(current ? QSize(9, 9) : QSize(7, 7));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor fill = m_current ? slot(&theme::Colours::primary) : slot(&theme::Colours::muted_foreground);
        // Scales the theme's own alpha instead of replacing it: an opaque colour ends at 0.45, a
        // half-transparent one at 0.225.
        if (!m_current)
            fill.setAlphaF(fill.alphaF() * 0.45f);
        p.setBrush(fill);
        p.drawEllipse(rect());
    }

private:
    bool m_current;
};

// The content area: its pages are placed by hand, clipped to it.
class Content final : public QWidget {
public:
    using QWidget::QWidget;
    // Called on every resize, since no layout manages the pages; may be empty.
    std::function<void()> placed;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (placed)
            placed();
    }
};

class WizardView final : public QWidget {
public:
    WizardView(Wizard& wizard, QWidget* parent) : QWidget(parent), m_wizard(&wizard)
    {
        setObjectName(QStringLiteral("wizard"));
        setAutoFillBackground(true);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_content = new Content(this);
        m_content->setObjectName(QStringLiteral("wizard-content"));
        m_content->setMinimumHeight(0);
        // Resizes can arrive before the first page exists; place() returns early then.
        m_content->placed = [this] { place(); };
        column->addWidget(m_content, 1);
        m_dots = new QWidget(this);
        m_dots->setObjectName(QStringLiteral("wizard-dots"));
        m_dots->setFixedHeight(44);
        auto* dots = new QHBoxLayout(m_dots);
        dots->setContentsMargins(0, 0, 0, 0);
        dots->setSpacing(8);
        dots->setAlignment(Qt::AlignCenter);
        column->addWidget(m_dots, 0);
        // The wizard's folder pickers belong to the window showing it.
        wizard.window.emplace(*this);
        wizard.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
        wizard.sign_in_window = window();
        connect(&wizard, &Wizard::changed, this, [this] { schedule(); });
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { schedule(); });
        render();
    }

    // Coalesces every change of one turn of the event loop into one render.
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        // Queued, so several changes made in one handler are all in place before the page is
        // rebuilt, and a page is not deleted from inside its own click handler.
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    }

    void render()
    {
        // Cleared before the work starts, so a change signalled during this render queues another
        // one instead of being swallowed.
        m_scheduled = false;
        if (!m_wizard)
            return;
        Wizard& w = *m_wizard;
        QPalette colours = palette();
        colours.setColor(QPalette::Window, slot(&theme::Colours::background));
        colours.setColor(QPalette::WindowText, slot(&theme::Colours::foreground));
        setPalette(colours);

        const Instant now = w.ports().clock->now();
        // Runs before current() is read, so the page chosen below reflects whatever this call
        // settles.
        w.notice_page(now);
        const Shown current = w.current();
        if (!m_current || m_current->shown() != current) {
            // A step change in the middle of a slide drops the page still sliding out; at most two
            // pages exist at a time.
            delete m_leaving;
            m_leaving = nullptr;
            if (m_current && w.transition) {
                // The page being left stays, frozen, until its slide ends.
                m_leaving = m_current;
                m_leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
                m_leaving->setFocusPolicy(Qt::NoFocus);
                // Takes keyboard focus away from the frozen page, so typing no longer reaches its
                // fields.
                if (QWidget* focus = QApplication::focusWidget(); focus && m_leaving->isAncestorOf(focus))
                    setFocus();
            } else {
                delete m_current;
            }
            m_current = new Page(w, current, m_content);
            m_current->show();
            m_current->raise();
        } else {
            m_current->refresh();
        }
        place();
        render_dots(w);
    }

    // Positions the pages for the present moment. Progress comes from the clock, not from counting
    // frames, so late frames or extra calls from a resize don't change the slide's length.
    void place()
    {
        if (!m_wizard || !m_current)
            return;
        Wizard& w = *m_wizard;
        const QRect area(QPoint(0, 0), m_content->size());
        std::optional<SlideOffsets> offsets;
        if (w.transition) {
            const double elapsed = std::chrono::duration<double>(w.ports().clock->now() - w.transition->at).count();
            // Compares the step now shown with the one being left: going from index 3 to index 2
            // gives true and slides the other way.
            const bool back = index_of(w.progress.step) < index_of(w.transition->from.step);
            offsets = slide_offsets(elapsed / SLIDE_SECONDS, area.width(), back);
            // No offsets means the slide is over: the transition is cleared, the old page deleted,
            // and the current page fills the area below.
            if (!offsets) {
                w.transition.reset();
                delete m_leaving;
                m_leaving = nullptr;
            }
        }
        if (offsets) {
            if (m_leaving)
                m_leaving->setGeometry(area.translated(int(std::lround(offsets->old_page)), 0));
            m_current->setGeometry(area.translated(int(std::lround(offsets->new_page)), 0));
            request_frame();
        } else {
            m_current->setGeometry(area);
        }
    }

    void request_frame()
    {
        // Keeps one frame pending at a time; without it, each resize during a slide would start a
        // further chain of frames.
        if (m_frame_requested)
            return;
        m_frame_requested = true;
        m_wizard->ports().clock->single_shot(FRAME, this, [this] {
            m_frame_requested = false;
            place();
        });
    }

    void render_dots(Wizard& w)
    {
        const std::vector<Step> listed = dots(w.dot_facts());
        std::vector<std::pair<Step, bool>> wanted;
        for (Step s : listed)
            wanted.push_back({ s, s == w.progress.step });
        // The dots are rebuilt only when the steps, the current step or the colours differ from
        // the last build.
        if (wanted == m_dot_state && m_dot_palette == theme::kit().colours)
            return;
        m_dot_state = wanted;
        m_dot_palette = theme::kit().colours;
        // Deleting a dot also removes it from the row's layout, which itself stays for the new
        // dots.
        for (auto* old : m_dots->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete old;
        for (const auto& [step, current] : wanted)
            m_dots->layout()->addWidget(new Dot(current, m_dots));
    }

    QPointer<Wizard> m_wizard;
    Content* m_content = nullptr;
    QWidget* m_dots = nullptr;
    // Both pages are children of the content area; these pointers go null when a page is deleted.
    QPointer<Page> m_current;
    QPointer<Page> m_leaving;
    std::vector<std::pair<Step, bool>> m_dot_state;
    theme::Colours m_dot_palette;
    bool m_scheduled = false;
    bool m_frame_requested = false;
};

} // namespace

// The view belongs to parent through Qt's ownership; with a null parent the caller must delete it.
QWidget* wizard_view(Wizard& wizard, QWidget* parent)
{
    return new WizardView(wizard, parent);
}

// Renders at once, without waiting for the event loop. A null pointer or a widget of another type
// is ignored.
void render_now(QWidget* view)
{
    if (auto* frame = dynamic_cast<WizardView*>(view))
        frame->render();
}

} // namespace tavrik_desktop::workspace::onboarding::view
