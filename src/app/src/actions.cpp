/*
 * Parses the keyboard bindings, installs them as window shortcuts and carries a triggered action
 * to the window's workspace. install_actions walks the ACTIONS table, has key_sequences turn each
 * binding into Qt key sequences, and calls the caller's handler with the action that fired.
 * dispatch maps an action to a WorkspacePort method, after asking the ModalPort whether a dialog
 * is open over the window. Nothing here ties the two halves together; that is up to the handler
 * passed to install_actions.
 */
#include "tavrik_desktop/app/actions.h"

#include "tavrik_desktop/app/modal_port.h"
#include "tavrik_desktop/app/workspace_port.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>

namespace tavrik_desktop::app {

QList<QKeySequence> key_sequences(std::string_view keystroke)
{
    // An action without a binding still gets its QAction, just with no shortcut.
    if (keystroke.empty())
        return {};
    // "ctrl-shift-[" -> "Ctrl+Shift+[": modifiers before the last "-", the
    // key after it.
    QString portable;
    std::size_t start = 0;
    while (true) {
        std::size_t dash = keystroke.find('-', start);
        // A dash in last place is the key itself: "ctrl--" yields the modifier "ctrl" at the first
        // dash, then stops at the second with "-" left as the key.
        if (dash == std::string_view::npos || dash + 1 == keystroke.size())
            break;
        std::string_view modifier = keystroke.substr(start, dash - start);
        if (modifier == "ctrl")
            portable += QStringLiteral("Ctrl+");
        else if (modifier == "shift")
            portable += QStringLiteral("Shift+");
        else if (modifier == "alt")
            portable += QStringLiteral("Alt+");
        else
            break;
        start = dash + 1;
    }
    const QString key = QString::fromUtf8(keystroke.substr(start).data(), qsizetype(keystroke.size() - start)).toUpper();
    QKeySequence sequence(portable + key, QKeySequence::PortableText);
    // One binding must be exactly one key press, so an empty key or a sequence of several ends the
    // process.
    if (sequence.isEmpty() || sequence.count() != 1 || key.isEmpty()) {
        std::fprintf(stderr, "key binding \"%.*s\" does not parse\n", int(keystroke.size()), keystroke.data());
        std::abort();
    }
    // Shift turns the brackets into braces on US layouts, and a brace is the
    // key the keyboard reports: with Ctrl and Shift held, or as Ctrl and the
    // brace. The X keyboard offers one key press as both "Ctrl+Shift+[" and
    // "Ctrl+{"; a binding holding both would be ambiguous there and fire
    // nothing, so the bracket form itself is left out.
    if (portable.contains(QLatin1String("Shift+")) && (key == QLatin1String("[") || key == QLatin1String("]"))) {
        const QString brace = key == QLatin1String("[") ? QStringLiteral("{") : QStringLiteral("}");
        // For "ctrl-shift-[" this returns "Ctrl+{" and "Ctrl+Shift+{". Any other binding, such as
        // "ctrl-shift-s", gives the single sequence "Ctrl+Shift+S".
        QString without_shift = portable;
        without_shift.remove(QLatin1String("Shift+"));
        return { QKeySequence(without_shift + brace, QKeySequence::PortableText),
            QKeySequence(portable + brace, QKeySequence::PortableText) };
    }
    return { sequence };
}

void install_actions(QWidget* window, std::function<void(Action)> handler)
{
    for (const auto& info : ACTIONS) {
        // The window is both parent of the action and context of the connection, so shortcut and
        // handler go away with it. Each connection keeps its own copy of the handler.
        auto* action = new QAction(window);
        action->setObjectName(QString::fromUtf8(info.name.data(), qsizetype(info.name.size())));
        action->setShortcuts(key_sequences(info.keystroke));
        action->setShortcutContext(Qt::WindowShortcut);
        const Action which = info.action;
        QObject::connect(action, &QAction::triggered, window, [handler, which] { handler(which); });
        window->addAction(action);
    }
}

void dispatch(Action action, QWidget* window, WorkspacePort* workspace, ModalPort* modals)
{
    // A window without a workspace ignores its actions, and a null ModalPort counts as no dialog
    // open.
    if (!workspace)
        return;
    // Under an open dialog, settings still open, Quit only brings the dialog forward, and the
    // other actions are dropped.
    if (modals && modals->is_open(window)) {
        if (action == Action::OpenSettings)
            workspace->open_settings_page();
        else if (action == Action::Quit)
            modals->raise(window);
        return;
    }
    // There is no default branch, so compilers that warn about unhandled enumerators can point out
    // a new Action that lacks its case.
    switch (action) {
    case Action::SaveNote: workspace->save_from_ui(); break;
    case Action::ToggleSidebar: workspace->toggle_sidebar(); break;
    case Action::OpenSettings: workspace->open_settings_page(); break;
    case Action::Quit: workspace->finish_from_ui(); break;
    case Action::OpenMarkdown: workspace->choose_markdown(); break;
    case Action::OpenNotebook: workspace->choose_folder(); break;
    case Action::SearchNotes: workspace->show_search(); break;
    case Action::RefreshNotebook: workspace->refresh_notebook(); break;
    case Action::PreviousTab: workspace->cycle_tab(-1); break;
    case Action::NextTab: workspace->cycle_tab(+1); break;
    case Action::NewNote: workspace->new_note(); break;
    case Action::CloseNoteTab: workspace->close_current_tab(); break;
    case Action::OpenAiPanel: workspace->open_ai_panel(); break;
    }
}

} // namespace tavrik_desktop::app
