// Pictures of the real workspace window showing a note through the note
// view's plain body, in the light and dark themes and the three editor
// modes. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_view_note_window_look <folder>
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"
#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

// Fills the window's document slot with the note view's own document widget, stretched edge to
// edge by a layout without margins. The window knows it only as a FrameView, so each frame it
// applies is turned here into the facts the inner widget takes.
class NoteDocument final : public QWidget, public view::FrameView {
public:
    explicit NoteDocument(Workspace& workspace)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_inner = view::note::document_view(workspace, {}, this);
        layout->addWidget(m_inner);
    }
    void apply_frame(const view::Frame& frame) override
    {
        // Facts start from their defaults on each frame and only the drag state is copied over, so
        // nothing lingers from the frame before.
        view::note::DocumentFacts facts;
        facts.note.dragging_entry = frame.dragging_document;
        view::note::apply_document_facts(m_inner, facts);
    }

private:
    QWidget* m_inner;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    view::markdown::configure_markdown();
    // Without an argument the pictures land in the current folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki",
        { { "Plan tygodnia.md",
            "# Plan tygodnia\n\nPoniedziałek: **przegląd projektu** i _krótkie_ spotkanie. Zobacz [pomysły](Pomysły.md).\n\n"
            "## Zadania\n\n- [x] Wysłać fakturę\n- [ ] Zadzwonić do Ani\n\n> Małe kroki, codziennie.\n\n"
            "```js\nconst total = items.length;\n```\n" },
            { "Pomysły.md", "# Pomysły\n\nKrótkie notatki na później.\n" } });
    // Two themes by three modes give six pictures, all of the one notebook made above.
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        for (const auto mode : { preferences::EditorMode::Visual, preferences::EditorMode::Split,
                 preferences::EditorMode::Markdown }) {
            // Fakes and workspace are made anew for each picture, so no state carries over from
            // the mode before. The window refers to `*w`; declared after it, it is destroyed
            // first.
            auto fakes = std::make_shared<testing::Fakes>();
            auto w = testing::main_window(fakes, root, true);
            w->sidebar.visible = true;
            w->feature_intros = { true, true };
            w->pages.mode = mode;
            navigation::navigate(*w, Selection::Document { testing::rel("Plan tygodnia.md") });
            view::WindowOptions options;
            options.views.document_view = [](const view::SlotContext& c) -> QWidget* { return new NoteDocument(c.workspace); };
            view::WorkspaceWindow window(*w, std::move(options));
            theme::QtWindowPort port(&window);
            theme::apply(preferences, port);
            // Fits inside the 1400x900 screen of the command above, since the grab below reads the
            // screen.
            window.resize(1280, 800);
            window.show();
            (void)QTest::qWaitForWindowExposed(&window);
            // The grab takes whatever is painted at that moment, so queued events and short timers
            // get to run first.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            QTest::qWait(120);
            // fromLatin1 reads the mode's word up to a terminating null, so the text behind
            // `data()` has to end in one.
            const QString file = out + QStringLiteral("/window-%1-%2.png")
                .arg(QString::fromLatin1(preferences::word(mode).data()), dark ? "dark" : "light");
            window.screen()->grabWindow(window.winId()).toImage().save(file);
            std::printf("%s\n", qPrintable(file));
        }
    }
    return 0;
}
