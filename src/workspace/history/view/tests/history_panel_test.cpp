// The version history's panel on the offscreen platform, with its preview
// page over a recording view (the host's page record, no engine): the rows,
// the preview box's three faces, the restore button and the page's messages.
#include "tavrik_desktop/workspace/history/view/history_panel.h"

#include "fixture.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::history;
using namespace tavrik_desktop::workspace::testing;
namespace we = tavrik_desktop::workspace::web_editor;

namespace {

// Shared between the test and the view, because the view belongs to the page record and may be
// gone when the test reads what it was told.
struct Recording {
    std::vector<std::string> scripts;
    std::vector<QRect> geometries;
    // The arguments of set_visible() in order, so back() is the last state asked for.
    std::vector<bool> visibility;
};

// Stands in for the web engine: it notes each call and answers that it worked. The page never
// speaks by itself, so the tests post its messages.
class RecordingView final : public we::PageView {
public:
    explicit RecordingView(std::shared_ptr<Recording> recording) : m_recording(std::move(recording)) {}
    bool evaluate(const std::string& script) override
    {
        m_recording->scripts.push_back(script);
        return true;
    }
    void set_geometry(int x, int y, int width, int height) override
    {
        m_recording->geometries.emplace_back(x, y, width, height);
    }
    void set_visible(bool visible) override { m_recording->visibility.push_back(visible); }
    bool focus() override { return true; }
    bool release_focus() override { return true; }

private:
    std::shared_ptr<Recording> m_recording;
};

int loads(const Recording& recording)
{
    // Each document loaded is one script that names setSession; styling and other scripts do not
    // count.
    return int(std::count_if(recording.scripts.begin(), recording.scripts.end(),
        [](const std::string& script) { return script.find("setSession") != std::string::npos; }));
}

void settle()
{
    // A refresh is a queued turn that queues a placement for the next, so a single round would
    // stop halfway.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // processEvents() leaves deferred deletions alone, so bodies dropped by a rebuild would
    // otherwise still be found by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool shown(QWidget* root, const QString& name)
{
    auto* widget = root->findChild<QWidget*>(name);
    // Asks whether the widget would show if `root` did, so a hidden face of the stack counts as
    // not shown even though it exists.
    return widget && widget->isVisibleTo(root);
}

we::PageMessage message(std::string type, std::optional<std::string> href = std::nullopt)
{
    we::Message m;
    m.type = std::move(type);
    m.href = std::move(href);
    // Goes through the host's own conversion, so a test message takes the same typed form that
    // preview_message() handles.
    return we::typed(std::move(m));
}

} // namespace

class HistoryPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // Keeps background work back until open() runs it, which makes the order of events the same
    // each time.
    HeldJobs jobs;
    std::filesystem::path root;
    std::unique_ptr<QWidget> window;
    std::shared_ptr<Recording> recording;
    // Belongs to the preview page made in ports() and is valid only while the history keeps that
    // page. Null means that no page was asked for.
    we::WebEditor* page = nullptr;
    std::vector<QUrl> opened;

    // Each save turns the text before it into a version. With "one" on disk and saves of two,
    // three and four, the note holds four and the versions are three, two, one, newest first.
    std::unique_ptr<Workspace> window_on(const char* path, const std::vector<std::string>& saves)
    {
        auto ports = fake_ports(fakes);
        ports.run_in_background = jobs.port();
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
        navigation::navigate(*w, document(path));
        for (const auto& text : saves) {
            w->session->update_editor_text(text);
            // QVERIFY returns without a value, which this function cannot do, so it runs in a
            // lambda of its own.
            [&] { QVERIFY(save(*w)); }();
        }
        return w;
    }

    // The program's ports with a recording view in place of the engine; the messages still pass
    // through the real preview_message().
    HistoryPorts ports()
    {
        HistoryPorts p;
        p.create_page = [this](History& owner, QWidget* in) -> tavrik_common::Result<std::unique_ptr<PreviewPage>> {
            auto record = we::WebEditor::assemble(we::EditorScope::Document, we::WebEditor::new_label(),
                std::make_shared<we::AssetMapping>(), std::make_unique<RecordingView>(recording), *in, owner,
                [](QObject& from, we::PageMessage m, QWidget& to) {
                    history::view::preview_message(from, m, to);
                });
            // Noted before the record moves into the wrapper; the object itself stays where it is.
            page = record.get();
            return history::view::web_preview_page(std::move(record));
        };
        p.open_url = [this](const QUrl& url) { opened.push_back(url); };
        return p;
    }

    // Opens the history and its panel in the window.
    QWidget* open(Workspace& w)
    {
        open_note_history(w, ports());
        // A job may bring an answer for the UI thread and may queue further jobs, so the loop goes
        // on until none is left.
        while (!jobs->empty())
            if (auto answer = jobs.run_oldest())
                answer();
        QWidget* panel = history::view::history_panel(w, window.get());
        window->layout()->addWidget(panel);
        // The window must be visible before settling, because the preview area places nothing
        // while hidden.
        window->show();
        settle();
        return panel;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        jobs = HeldJobs();
        recording = std::make_shared<Recording>();
        page = nullptr;
        opened.clear();
        root = scratch->notebook("Notes", { { "Plan.md", "# Plan\n\none\n" }, { "Other.md", "# Other\n" } });
        window = std::make_unique<QWidget>();
        new QVBoxLayout(window.get());
        // The layout test measures the list against this height.
        window->resize(420, 700);
    }
    void cleanup()
    {
        // The test's workspace has already been destroyed here, so the panel must outlive it; its
        // weak pointers turn null.
        window.reset();
        settle();
    }

    void without_versions_only_the_header_and_a_line()
    {
        auto w = window_on("Other.md", {});
        QWidget* panel = open(*w);
        QVERIFY(shown(panel, "close-history"));
        // The panel asks for a Polish key, so this also checks that the text goes through the
        // locale.
        QCOMPARE(panel->findChild<QLabel*>("history-empty")->text(), QStringLiteral("No previous versions."));
        QVERIFY(!shown(panel, "note-versions"));
        QVERIFY(!shown(panel, "restore-version"));
        // Without versions there is no preview area, so nothing asks for a page.
        QVERIFY(!page);
    }

    void opening_previews_the_newest_on_the_page()
    {
        auto w = window_on("Plan.md", { "# Plan\n\ntwo\n", "# Plan\n\nthree\n", "# Plan\n\nfour\n" });
        QWidget* panel = open(*w);
        auto* list = panel->findChild<QListView*>("note-versions");
        QAbstractItemModel* model = list->model();
        QCOMPARE(model->rowCount(), 3);
        // The same role as the panel's ELEMENT_ID_ROLE, which is private to its source file.
        QCOMPARE(model->index(1, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("version-1"));
        // The share is rounded down in the panel, and the 1 px allows for that.
        QVERIFY(list->height() <= int(panel->height() * 0.36) + 1);
        QVERIFY(shown(panel, "version-preview-area"));
        QVERIFY(shown(panel, "restore-version"));
        QVERIFY(page);
        // The page exists and has its place, but nothing is loaded until it says it is ready.
        QCOMPARE(loads(*recording), 0);

        we::post_message(*page, message("ready"));
        settle();
        QCOMPARE(loads(*recording), 1);
        // The newest earlier version, not "four", which is the note as it stands.
        QVERIFY(page->text == "# Plan\n\nthree\n");
        QVERIFY(!recording->geometries.empty());
        const QRect placed = recording->geometries.back();
        auto* area = panel->findChild<QWidget*>("version-preview-area");
        // The inset of 4 px on each side, 8 in both directions.
        QCOMPARE(placed.size(), area->size() - QSize(8, 8));

        // Choosing another row loads it; the same text is not loaded again.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(1, 0)).center());
        settle();
        QCOMPARE(loads(*recording), 2);
        QVERIFY(page->text == "# Plan\n\ntwo\n");
        // A new size places the page again, and shows() finds the text already there, so the count
        // stays at 2.
        panel->resize(panel->width(), panel->height() - 10);
        settle();
        QCOMPARE(loads(*recording), 2);

        // Links: only web addresses.
        we::post_message(*page, message("open-note-link", "https://example.com/x"));
        we::post_message(*page, message("open-note-link", "Other.md"));
        we::post_message(*page, message("open-note-link", "javascript:x"));
        settle();
        // The note name and the script address are dropped without an error; only the web address
        // reaches the port.
        QCOMPARE(opened, std::vector<QUrl> { QUrl("https://example.com/x") });
    }

    void a_hidden_page_gives_the_native_view_until_it_may_show()
    {
        auto w = window_on("Plan.md", { "# Plan\n\ntwo\n" });
        QWidget* panel = open(*w);
        we::post_message(*page, message("ready"));
        settle();
        auto* h = qobject_cast<History*>(w->history.get());
        // The recording view never makes the page visible by itself, so the flag is set by hand to
        // give hide_preview() a visible page to hide.
        page->visible = true;
        h->hide_preview(true);
        settle();
        QVERIFY(shown(panel, "history-markdown-0"));
        QVERIFY(!shown(panel, "version-preview-area"));
        // The view itself was told to hide, not only the panel's stack switched to another face.
        QCOMPARE(recording->visibility.back(), false);
        h->hide_preview(false);
        settle();
        QVERIFY(shown(panel, "version-preview-area"));
        // Hiding is passing: the page was kept and the panel returns to it.
        QVERIFY(!h->native_preview());
    }

    void an_error_leaves_the_native_view_for_good()
    {
        auto w = window_on("Plan.md", { "# Plan\n\ntwo\n", "# Plan\n\nthree\n" });
        QWidget* panel = open(*w);
        we::post_message(*page, message("error"));
        settle();
        auto* h = qobject_cast<History*>(w->history.get());
        QVERIFY(h->native_preview());
        // The history has let go of the page, so the test no longer uses its own pointer to the
        // record.
        QVERIFY(!h->page());
        QVERIFY(shown(panel, "history-markdown-0"));
        // Another choice must not bring the page back; the native view takes the new index in its
        // name.
        h->select(1);
        settle();
        QVERIFY(shown(panel, "history-markdown-1"));
    }

    void a_read_only_notebook_shows_no_restore()
    {
        auto w = window_on("Plan.md", { "# Plan\n\ntwo\n" });
        // Set before opening, so the button is hidden from the first refresh.
        w->session->set_writable(false);
        QWidget* panel = open(*w);
        QVERIFY(shown(panel, "note-versions"));
        QVERIFY(!shown(panel, "restore-version"));
    }

    void restore_and_close()
    {
        auto w = window_on("Plan.md", { "# Plan\n\ntwo\n" });
        QWidget* panel = open(*w);
        QTest::mouseClick(panel->findChild<QPushButton*>("restore-version"), Qt::LeftButton);
        // Restoring ends the history within the click itself, with no settle() between.
        QVERIFY(!w->history);
        // The only version is the text that was on disk before the save.
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\n\none\n"));
        settle();

        open(*w);
        QVERIFY(w->history);
        // The first panel is still in the window under the same name, so the last one found is the
        // panel just added.
        QWidget* again = window->findChildren<QWidget*>("history").back();
        QTest::mouseClick(again->findChild<QPushButton*>("close-history"), Qt::LeftButton);
        QVERIFY(!w->history);
    }
};

QTEST_MAIN(HistoryPanelTest)
#include "history_panel_test.moc"
