// The note view on a real X server in the light and the dark palette: the
// editor-page body with its toolbar, and the plain body in its modes. The
// grabs must show the theme's colours where they belong; with
// TAVRIK_SCREENSHOT_DIR set they are saved there as PNG files for a person
// to look at.
#include "fixture.h"

#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtTest/QTest>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::note;

namespace {

// The redraws do nothing, as the theme is applied before the first window is made and nothing on
// the screen needs painting again. The appearance stays Light in the dark rows too, since those
// ask for Dark by name in the preferences.
class Port final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// A page that draws nothing: the area keeps the view's own background in the grab. It reports
// itself ready, outside a task title and with two of the marks on, so that the toolbar is grabbed
// with enabled and active buttons at once.
class Page final : public NotePage {
public:
    void place_editor(const QRect&) override {}
    void insert_dropped_document_link(const std::filesystem::path&, const NotebookPath&, const QPoint&,
        std::optional<int>) override {}
    NoteToolbarState note_toolbar_state() const override { return { true, false, { true, false, true, false } }; }
    void run_note_toolbar_command(std::string_view) override {}
    bool ready() const override { return true; }
    void show_editor_commands(const modal::PopoverAnchor&) override {}
};

// One of each kind of Markdown the view colours or lays out, with a letter outside ASCII in it,
// which is why the text is read back with fromUtf8().
const char* const NOTE = R"(# Weekly review

Plans for the **coming week** and a few _loose ends_ from the last one. See [the roadmap](roadmap.md) and `notes/ideas.md`.

## Tasks

- [x] Send the invoice to Anna
- [ ] Book the train to Kraków
- [ ] Draft the talk outline

> Small steps, every day.

```python
def total(items):
    return sum(item.price for item in items)
```

### Links

1. https://example.org/agenda
2. Reading list, chapter three
)";

} // namespace

class LookTest : public QObject {
    Q_OBJECT

    static void save(const QImage& shot)
    {
        const QByteArray dir = qgetenv("TAVRIK_SCREENSHOT_DIR");
        // Unset and empty count the same: nothing is written, and the colour checks still run.
        if (dir.isEmpty())
            return;
        // QImage::save() does not make missing folders.
        QDir().mkpath(QString::fromLocal8Bit(dir));
        // The data tag names the file, for example note-dark-split.png, so no row overwrites
        // another's.
        shot.save(QDir(QString::fromLocal8Bit(dir))
                      .filePath(QStringLiteral("note-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()))));
    }

private slots:
    void initTestCase() { view::markdown::configure_markdown(); }

    void each_mode_in_each_palette_data()
    {
        QTest::addColumn<int>("dark");
        QTest::addColumn<QString>("mode");
        // Two palettes by six modes make twelve rows, tagged like "light-page" or "dark-fallback".
        for (int dark : { 0, 1 })
            for (const char* mode : { "page", "drag", "visual", "split", "markdown", "fallback" })
                QTest::newRow(QStringLiteral("%1-%2").arg(dark ? "dark" : "light", mode).toLatin1().constData())
                    << dark << QString::fromLatin1(mode);
    }
    void each_mode_in_each_palette()
    {
        QFETCH(int, dark);
        QFETCH(QString, mode);
        preferences::Preferences p;
        p.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        p.accent = preferences::Accent::Pink;
        Port port;
        // Must come before the widgets are made: the colours compared at the end are read from the
        // kit this call sets up.
        theme::apply(p, port);

        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        const auto root = scratch.notebook("notes", { { "Weekly review.md", NOTE } });
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document("Weekly review.md"));
        w->preferences.page_size = preferences::PageSize::A4;
        // One line more than the file on disk holds, so the footer is grabbed with unsaved
        // changes.
        w->pages.markdown->set_text(QString::fromUtf8(NOTE) + QStringLiteral("\nOne more line.\n"));
        // Only "split" and "markdown" name a mode of their own; "page", "drag", "visual" and
        // "fallback" all run in Visual and differ by the fallback flag and the facts applied
        // below.
        w->pages.mode = mode == "split" ? preferences::EditorMode::Split
            : mode == "markdown"         ? preferences::EditorMode::Markdown
                                         : preferences::EditorMode::Visual;
        w->pages.markdown_fallback = mode == "fallback";

        QWidget window;
        window.resize(1180, 760);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* sidebar = new QWidget(&window);
        sidebar->setFixedWidth(240);
        sidebar->setProperty("tavrikSurface", "sidebar");
        sidebar->setAttribute(Qt::WA_StyledBackground, true);
        row->addWidget(sidebar);
        Page page;
        QWidget* view = note_view(*w, &page, &window);
        row->addWidget(view, 1);
        std::unique_ptr<QMimeData> dragged;
        // The record hands out the drag's data, which the test owns and must keep until the grab.
        // The entry names another note than the open one; a drag of the open note would be
        // refused.
        if (mode == "drag")
            dragged.reset(view::drag::DragRecord::global().begin(view::drag::SidebarDrag {
                view::drag::SidebarDrag::Entry { root, NotebookPath::make("Other.md").value(), "Other", true } }));
        apply_note_facts(view, { mode == "page" || mode == "drag", mode == "drag" });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Sent straight to the area without a real pointer. No drop follows, so the border of an
        // accepted drag is still there when the window is grabbed.
        if (dragged) {
            QWidget* area = view->findChild<QWidget*>("note-area");
            QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &enter);
            QVERIFY(enter.isAccepted());
        }
        QCoreApplication::processEvents();

        // The points below are window coordinates used as image pixels, which match at a device
        // pixel ratio of 1.
        const QImage shot = window.grab().toImage();
        save(shot);
        const theme::Colours& colours = theme::kit().colours;
        // Maps a point of the named widget into the grab. The colour's name is #rrggbb, so alpha
        // takes no part in the comparison.
        auto colour_at = [&](const char* name, QPoint at) {
            QWidget* widget = view->findChild<QWidget*>(QString::fromLatin1(name));
            return shot.pixelColor(widget->mapTo(&window, at)).name();
        };
        if (mode == "page") {
            QWidget* tools = view->findChild<QWidget*>("note-quick-tools");
            // The middle of the toolbar's top edge, where its border line runs.
            QCOMPARE(shot.pixelColor(tools->mapTo(&window, QPoint(tools->width() / 2, 0))).name(),
                theme::to_qcolor(colours.border).name());
        }
        if (mode == "split" || mode == "markdown" || mode == "fallback")
            QCOMPARE(colour_at("note-source", QPoint(6, 6)), theme::to_qcolor(colours.sidebar).name());
        if (mode == "visual" || mode == "split")
            QCOMPARE(colour_at("note-visual", QPoint(4, 4)), theme::to_qcolor(colours.background).name());
        // Column 0 of the source pane is the line between the two panes; 40 px down keeps clear of
        // the corner.
        if (mode == "split")
            QCOMPARE(colour_at("note-source", QPoint(0, 40)), theme::to_qcolor(colours.border).name());
        if (mode == "drag") {
            QWidget* area = view->findChild<QWidget*>("note-area");
            QCOMPARE(shot.pixelColor(area->mapTo(&window, QPoint(area->width() / 2, 0))).name(),
                theme::to_qcolor(colours.primary).name());
            // The record is shared by the whole process, so the drag must not last into the next
            // row.
            view::drag::DragRecord::global().end();
        }
        if (mode == "fallback")
            QCOMPARE(colour_at("note-fallback-banner", QPoint(2, 2)), theme::to_qcolor(colours.secondary).name());
    }
};

QTEST_MAIN(LookTest)
#include "look_test.moc"
