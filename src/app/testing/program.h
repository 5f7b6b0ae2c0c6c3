// The whole program in a test: the application's services made as `main`
// makes them, and per case a main window opened as `main` opens it, on a
// notebook folder the case writes, with a fresh HOME. The case drives it
// through real input (key and mouse events to the focused widget, the page's
// render widget included, the window's own actions) and reads the files on
// disk.
#pragma once

#include "tavrik_desktop/app/actions.h"

#include <QtCore/QModelIndex>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QObject;
class QWebEngineView;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::app::testing {

// How long a wait may last before a case gives up on a state that never
// comes; every wait ends as soon as its state is there.
inline constexpr int PATIENCE_MS = 60000;

// The body of a test executable's main: the page schemes, the QApplication,
// the application's services and the first-window set-up in `main`'s order,
// then the Qt Test object `make_test` gives.
int run_tests(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test);

// One start of the program. The scratch folder holds the notebook folder
// "Notebook" and the home folder; HOME and the XDG folders point into it
// from construction on.
class Program {
public:
    // The notebook's files, by path inside it, with their bytes.
    using Files = std::vector<std::pair<std::string, std::string>>;

    explicit Program(const Files& files = {});
    // Closes every window still open without asking anything.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Opens the main window on the notebook as the program's start does,
    // waits until it is shown and the notebook is listed; false when not.
    bool start();
    // Writes the notebook folder `name` beside the first one and opens it in
    // the window as the user does: the sidebar's notebook menu, its "Open
    // notebook", the folder picker answering that folder (the picker is the
    // program's own for that one answer). Waits until it is the window's
    // open notebook and listed, the first one staying in the sidebar; false
    // when not.
    bool add_notebook(std::string_view name, const Files& files);
    // The folder of a notebook `add_notebook` made (made or not).
    std::filesystem::path notebook_folder(std::string_view name) const;
    // The window ends as in a crash: gone without a close, nothing saved
    // on the way out.
    void crash();

    const std::filesystem::path& notebook() const { return m_notebook; }
    const std::filesystem::path& home() const { return m_home; }
    // The program's own folder under the configuration home (preferences,
    // workspace.json).
    std::filesystem::path config_folder() const;
    // A file of the notebook, by path inside it; empty when missing.
    std::string file(std::string_view path) const;
    void write(std::string_view path, std::string_view bytes) const;

    QWidget* window() const { return m_window; }
    workspace::Workspace& workspace() const;

    // Every visible top-level window other than the main one.
    std::vector<QWidget*> other_windows() const;
    // The window's action for `action`.
    QAction* action(Action action) const;
    // A visible child of the main window by object name; null when none.
    QWidget* find(const QString& name) const;
    // The shown widget of that name and type in the main window; null when none.
    template <typename Widget> Widget* shown(const char* name) const
    {
        for (Widget* widget : window()->findChildren<Widget*>(QString::fromLatin1(name)))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    // The same, waited for; null when it does not show.
    QWidget* wait_for_widget(const QString& name) const;
    // A click on the sidebar row of a notebook entry (its path inside the
    // notebook, or a row id such as "trash-toggle"); false when the
    // sidebar shows no such row. A right click also gives the row the
    // context menu event the window system makes of it.
    bool click_sidebar_row(const QString& id, Qt::MouseButton button = Qt::LeftButton) const;
    // Whether the sidebar's tree shows the row of this id.
    bool shows_sidebar_row(const QString& id) const;
    // The open notebook's tree as the window's session holds it, and as a
    // scan of the disk now gives it: a line per entry, a folder's ending
    // in "/".
    std::vector<std::string> session_tree() const;
    std::vector<std::string> scanned_tree() const;
    // The files of the notebook at `root` and their bytes, by path inside
    // it, its hidden folder left out.
    static std::map<std::string, std::string> notebook_files(const std::filesystem::path& root);

    // A click (left or right) in the middle of the task board's row of
    // the task titled `title`; false when the board shows no such row.
    bool click_task_row(const QString& title, Qt::MouseButton button = Qt::LeftButton) const;
    // A click on the item `text` (either language's, in any case) of the open menu
    // named `menu` (an empty name: any open menu, a submenu too); false when
    // no such menu or item shows.
    static bool choose_menu_item(const QString& menu, const QStringList& text);
    // A click on the shown push button of this text (in either language) in
    // any window, once one shows; false when none does.
    static bool click_button(const QStringList& text);

    // Opens a document by a click on its sidebar row; waits until it is
    // the window's open document.
    bool open(const QString& path);

    // A left click in the middle of `widget` (or at `at`, in its
    // coordinates), as the mouse gives it.
    static void click(QWidget* widget);
    static void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
    // A key press with its release, to whatever has the keyboard focus.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    // Text typed key by key into whatever has the keyboard focus.
    void type(const QString& text) const;
    // The widget that gets the keys now (the active window's focus).
    QWidget* focused() const;

    // The note page's view once its page is ready and shows the open note;
    // null when it does not come.
    QWebEngineView* note_page() const;
    // A click at the end of the page's last line, as the user puts the
    // caret there, once the page's editor has the caret in that line; false
    // when the page shows no line.
    bool click_page_end(QWebEngineView* page) const;

    // The text the page shows, once the page answers.
    static QString shown_text(QWebEngineView* page);

    // The window's relocation writes (renames, moves, trashes), held from
    // now on until the case lets them go on the window's executor.
    class HeldRelocations {
    public:
        std::size_t size();
        // The held writes go on; the next ones are held again.
        void let_go_held();
        // The held writes go on, and the next ones at once.
        void let_go();

    private:
        friend class Program;
        void take(std::function<std::function<void()>()> job);
        void release(bool open);

        std::mutex m_mutex;
        std::vector<std::function<std::function<void()>()>> m_jobs;
        bool m_open = false;
    };
    std::shared_ptr<HeldRelocations> hold_relocations() const;

    // Waits for `condition`; false when it did not come true in time.
    static bool wait_for(const std::function<bool()>& condition, int ms = PATIENCE_MS);

private:
    // The sidebar tree's row of this id; invalid when none.
    QModelIndex sidebar_row(const QString& id) const;

    QTemporaryDir m_scratch;
    std::filesystem::path m_home;
    std::filesystem::path m_notebook;
    QPointer<QWidget> m_window;
};

} // namespace tavrik_desktop::app::testing

// A test executable's main over the Qt Test class `TestClass`.
#define TAVRIK_PROGRAM_TEST_MAIN(TestClass)                                                                          \
    int main(int argc, char** argv)                                                                                  \
    {                                                                                                                \
        return ::tavrik_desktop::app::testing::run_tests(                                                           \
            argc, argv, [] { return std::unique_ptr<QObject>(new TestClass); });                                    \
    }
