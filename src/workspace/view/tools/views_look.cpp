// Pictures of the views and their pickers, prompts and previews in both
// themes and both interface languages: the search with more hits than it
// shows, the calendar, the task cards with one selected, the deadline
// picker, a confirmation prompt, the Trash preview and the file pickers. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_view_views_look <folder>
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/view/task_inspector/deadline_picker.h"
#include "tavrik_desktop/workspace/view/task_list/board.h"
#include "tavrik_desktop/workspace/view/testing/simple_views.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

// The whole screen: prompts and popovers are windows of their own.
void shoot(const QString& file)
{
    // Several passes, since handling one event may post more; the wait after them gives separate
    // popup windows time to appear and paint.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(250);
    // Window id 0 stands for the whole screen, so anything opened over the workspace window is in
    // the picture, wherever it was placed.
    QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(file);
    std::printf("%s\n", qPrintable(file));
}

// An empty owner for the confirmation, which wants a QObject to hand to its callback.
class Nothing : public QObject { };

} // namespace

// Seven scenes in two languages and two themes give 28 pictures, and the board on its own adds one
// for each theme, 30 in all.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    workspace::files::view::install();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    testing::Scratch scratch;
    // The due dates come in both forms, a plain day and a time with an offset, and some tasks have
    // no marker at all. Titles repeat across the two documents, so the ids differ to keep the
    // tasks apart.
    std::map<std::string, std::string> files {
        { "Plan tygodnia.md", "# Plan tygodnia\n\nPoniedziałek: przegląd planu.\n\n"
                              "- [ ] Zadzwonić do Ani <!-- tavrik:task {\"v\":3,\"id\":\"tsk_a\",\"due\":\"2030-03-01\"} -->\n"
                              "- [ ] Oddać raport <!-- tavrik:task {\"v\":3,\"id\":\"tsk_b\",\"due\":\"2026-12-28T14:30:00+01:00\"} -->\n"
                              "- [ ] Kupić mleko\n" },
        { "Tasks.md", "- [ ] Zadzwonić do Ani <!-- tavrik:task {\"v\":3,\"id\":\"tsk_c\",\"due\":\"2030-03-01\"} -->\n"
                      "- [ ] Oddać raport <!-- tavrik:task {\"v\":3,\"id\":\"tsk_d\",\"due\":\"2026-12-28T14:30:00+01:00\"} -->\n"
                      "- [x] Kupić mleko\n- [ ] Umówić dentystę\n" },
    };
    // Makes "Notatki 100.md" to "Notatki 219.md". Starting at 100 keeps three digits in every
    // name, so text order equals number order. Each body contains "planie", which the search for
    // "plan" can match.
    for (int i = 0; i < 120; ++i)
        files["Notatki " + std::to_string(100 + i) + ".md"] = "Wpis o planie numer " + std::to_string(i) + ".\n";
    const auto root = scratch.notebook("Notatki", files);
    // Eighty paragraphs make the text far taller than the 800 pixel window, so the Trash preview
    // is shown with long content.
    std::string long_text = "# Długa notatka\n\n";
    for (int i = 0; i < 80; ++i)
        long_text += "Akapit " + std::to_string(i) + " długiej notatki z Kosza.\n\n";

    for (const bool english : { false, true }) {
        for (const bool dark : { false, true }) {
            locale::set(english);
            preferences::Preferences preferences;
            preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
            // Joined to the scene name below, for example "search-pl-light.png".
            const QString suffix
                = QStringLiteral("%1-%2").arg(english ? QStringLiteral("en") : QStringLiteral("pl"),
                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
            for (const char* const scene : { "search", "calendar", "deadline", "confirm", "trash", "cover-picker", "notebook-picker" }) {
                // Fresh fakes and a fresh workspace for each scene keep selection, section and
                // search text from carrying over; the notebook on disk is shared.
                auto fakes = std::make_shared<testing::Fakes>();
                fakes->viewport_width = 1280;
                auto w = testing::main_window(fakes, std::optional(root), true);
                // After the workspace, whose construction applies its preferences' language.
                locale::set(english);
                w->sidebar.visible = true;
                w->feature_intros.tasks = true;
                w->feature_intros.calendar = true;
                const std::string name(scene);
                if (name == "search") {
                    navigation::switch_section_now(*w, Section::Search);
                    // Typing only schedules the search on the faked timers, so they are run by
                    // hand afterwards; without that the picture could show no results.
                    w->search.input->set_text(QStringLiteral("plan"));
                    fakes->run_timers();
                } else if (name == "calendar") {
                    // 1 March 2030 is the due day of tsk_a and tsk_c, so the chosen day has tasks
                    // to show. It is set before the switch to the calendar.
                    w->calendar.month = QDate(2030, 3, 1);
                    w->calendar.day = QDate(2030, 3, 1);
                    navigation::switch_section_now(*w, Section::Calendar);
                } else if (name == "cards" || name == "deadline") {
                    navigation::navigate(*w, Selection::Document { testing::rel("Tasks.md") });
                    // Empty when the open document is not a task list. The message then explains
                    // the odd picture, and the scene goes on.
                    if (auto document = task_board::current_task_document(*w))
                        task_board::set_task_list_layout(*w, *document, task_board::TaskListLayout::Cards);
                    else
                        std::printf("Tasks.md is not a task list here\n");
                    // Prefers the open document's tasks and falls back to the whole workspace
                    // list. This is a reference into the workspace, so the task to select is
                    // copied before the call.
                    const auto& listed = w->document_tasks.empty() ? w->tasks : w->document_tasks;
                    if (!listed.empty())
                        select_task(*w, TaskReference(listed.front()));
                }
                // A failed setup step does not stop the run; the scene name in the message tells
                // which picture it affects.
                if (w->error)
                    std::printf("%s: %s\n", scene, w->error->c_str());
                // The window is built once the scene's state is ready, and as a later local it is
                // destroyed before the workspace.
                view::WorkspaceWindow window(*w, view::testing::with_simple_views());
                theme::QtWindowPort port(&window);
                theme::apply(preferences, port);
                window.resize(1280, 800);
                window.move(0, 0);
                window.show();
                (void)QTest::qWaitForWindowExposed(&window);
                QTest::qWait(100);
                // Has to live until the prompt is closed at the end of this pass, because the
                // confirmation is given its address.
                Nothing view;
                // The anchor spans x 900 to 1020 and y 200 to 228, inside the 1280 by 800 window,
                // as a deadline field there might.
                if (name == "deadline")
                    view::task_inspector::show_deadline_picker(*w, window, QRectF(900, 200, 120, 28), false);
                else if (name == "confirm")
                    modal::confirm(&window, &view, modal::prompts::purge_item(), [](Nothing&, QWidget*) {});
                else if (name == "cover-picker" || name == "notebook-picker") {
                    // Both pickers share one request: the cover asks for files and gets an image
                    // filter, the notebook asks for folders and needs none.
                    setup::PathRequest request;
                    const bool cover = name == "cover-picker";
                    request.kind = cover ? setup::PathRequest::Kind::Files : setup::PathRequest::Kind::Folders;
                    // fromUtf8 gets no length here, so the translated text must end with a zero
                    // byte.
                    request.prompt = QString::fromUtf8(
                        (cover ? locale::tr("Wybierz obraz okładki") : locale::tr("Wybierz miejsce dla zeszytu")).data());
                    request.start = root;
                    if (cover)
                        request.filter = setup::image_filter();
                    // The answer is ignored, since the picker is opened only for its picture and
                    // dismissed below.
                    setup::path_picker().ask(window, request, [](setup::PathAnswer) {});
                } else if (name == "trash")
                    workspace::files::file_views().show_trash_preview(window,
                        workspace::files::TrashPreview { "Długa notatka", long_text, root, testing::rel("Długa.md") });
                shoot(out + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(scene), suffix));
                // Two ways of closing are needed: modal windows are looked up in the registry by
                // their owner, while plain dialogs are found as children of the window and
                // rejected. Scenes without either, such as "search", pass through both untouched.
                if (auto entry = modal::ModalWindows::get().entry(&window); entry && entry->window)
                    modal::close(entry->window);
                for (auto* box : window.findChildren<QDialog*>())
                    box->reject();
                // Gives the closing windows a turn of the event loop before their owner and the
                // workspace are destroyed.
                QTest::qWait(50);
            }
        }
    }
    // The task cards as the board draws them, the second one selected.
    for (const bool dark : { false, true }) {
        // The loops above end with English set, so the board is drawn under that language.
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        std::vector<TaskReference> tasks;
        for (int i = 1; i <= 4; ++i) {
            TaskReference task;
            task.root = root;
            // The selection below matches on root and id, so each card needs its own id.
            task.id = "tsk_" + std::to_string(i);
            task.title = "Zadanie " + std::to_string(i);
            task.document = testing::rel("Tasks.md");
            task.index = std::size_t(i);
            // Only the second card has a due date, so one picture shows cards with and without
            // one.
            task.due = i == 2 ? std::optional<std::string>("2030-03-01") : std::nullopt;
            tasks.push_back(task);
        }
        view::task_list::BoardInput input;
        input.document_board = true;
        input.layout = task_board::TaskListLayout::Cards;
        input.tasks = tasks;
        input.document_tasks = tasks;
        // Declared before the board, which keeps a pointer to it, so the model is destroyed after
        // its view.
        view::task_list::BoardModel model;
        model.set_rows(view::task_list::board_rows(input));
        view::task_list::BoardView board;
        theme::QtWindowPort port(&board);
        theme::apply(preferences, port);
        board.resize(1000, 420);
        board.move(0, 0);
        board.set_layout(task_board::TaskListLayout::Cards);
        board.set_board_model(&model);
        // Index 1 is "tsk_2", the card with the due date, so the selected look and the date appear
        // together.
        board.set_selected(task_fields::TaskKey { tasks[1].root, tasks[1].id });
        board.show();
        (void)QTest::qWaitForWindowExposed(&board);
        shoot(out + QStringLiteral("/board-cards-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    // Puts the language back to Polish after the English passes.
    locale::set(false);
    return 0;
}
