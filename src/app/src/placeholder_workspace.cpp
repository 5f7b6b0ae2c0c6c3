#include "tavrik_desktop/app/placeholder_workspace.h"

#include "tavrik_desktop/app/stand_in_toasts.h"
#include "tavrik_desktop/app/stand_ins.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/demo/demo.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_sync/invitation.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <system_error>

namespace tavrik_desktop::app {

namespace {

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A template's "{name}" filled in after translation.
QString filled(std::string_view translated, std::string_view placeholder, const QString& value)
{
    // "Notatki: {count}" with the value "12" becomes "Notatki: 12".
    return qt_text(translated).replace(qt_text(placeholder), value);
}

QLabel* plain_label(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Paths, note titles and messages are shown literally; with Qt's automatic format, text that
    // looks like markup would be rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

std::size_t note_count(const tavrik_core::NotebookSession& session)
{
    std::size_t count = 0;
    // Counts Markdown files in the session's current snapshot; folders and other files are left
    // out.
    for (const auto& entry : session.snapshot().entries)
        if (!entry.is_folder && entry.path.is_markdown())
            ++count;
    return count;
}

} // namespace

// The window is the QObject parent and so owns this object. The toasts pointer is only borrowed
// and is read again at each refresh, so its object must outlive the workspace; null means no
// toasts.
PlaceholderWorkspace::PlaceholderWorkspace(WindowTarget target, bool no_state_files, QWidget* window, StandInToasts* toasts)
    : WorkspacePort(window)
    , m_window(window)
    , m_toasts(toasts)
    , m_no_state_files(no_state_files)
{
    // These defaults stay in force when state files are off, when there is no preferences path, or
    // when loading fails.
    preferences::Preferences settings;
    if (!no_state_files) {
        if (auto path = preferences::Preferences::path()) {
            if (auto loaded = preferences::Preferences::load(*path))
                settings = std::move(*loaded);
        }
    }
    // Set before refresh looks up its first translation, so the labels start in the chosen
    // language.
    locale::set(settings.language == preferences::Language::English);
    apply_theme(settings, window);

    // Created without a parent: the window takes ownership when it places the view.
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("tavrik::PlaceholderView"));
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(32, 32, 32, 20);
    // Stretch 3 above against 4 below puts the text block slightly above the middle.
    layout->addStretch(3);
    m_title = plain_label(m_view, "title");
    QFont title_font = m_title->font();
    title_font.setPointSizeF(title_font.pointSizeF() * 2.2);
    title_font.setWeight(QFont::DemiBold);
    m_title->setFont(title_font);
    layout->addWidget(m_title);
    layout->addSpacing(10);
    // A short rule in the accent colour under the name.
    auto* rule = new QWidget(m_view);
    rule->setFixedSize(44, 3);
    rule->setAutoFillBackground(true);
    rule->setBackgroundRole(QPalette::Highlight);
    layout->addWidget(rule, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    m_details = plain_label(m_view, "details");
    m_details->setForegroundRole(QPalette::Mid);
    layout->addWidget(m_details);
    layout->addSpacing(24);
    m_notice = plain_label(m_view, "notice");
    m_notice->setForegroundRole(QPalette::Mid);
    QFont notice_font = m_notice->font();
    notice_font.setItalic(true);
    m_notice->setFont(notice_font);
    layout->addWidget(m_notice);
    layout->addStretch(4);
    m_toast_line = plain_label(m_view, "toasts");
    m_toast_line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_toast_line);

    if (m_toasts)
        connect(m_toasts, &StandInToasts::changed, this, &PlaceholderWorkspace::refresh);
    open_target(std::move(target));
    refresh();
}

PlaceholderWorkspace::~PlaceholderWorkspace() = default;

// Takes the session from whichever kind of target the window was opened for. It only sets members
// and the window title, so the caller has to refresh afterwards.
void PlaceholderWorkspace::open_target(WindowTarget target)
{
    if (auto* main = std::get_if<MainTarget>(&target)) {
        // A main window without a path has no session, and refresh then says that no notebook is
        // open.
        if (!main->startup_path)
            return;
        const std::filesystem::path& path = *main->startup_path;
        std::error_code ignored;
        // The error_code overload does not throw. If the path cannot be examined it counts as no
        // folder, and open_file's result decides.
        auto opened = std::filesystem::is_directory(path, ignored) ? tavrik_core::NotebookSession::open(path)
                                                                   : tavrik_core::NotebookSession::open_file(path);
        if (!opened) {
            m_error = opened.error().message;
            return;
        }
        m_session = std::make_shared<tavrik_core::NotebookSession>(std::move(*opened));
        if (main->open_demo_note) {
            auto note = tavrik_notebook::NotebookPath::make(demo::NOTE_PATH);
            if (note) {
                auto navigated = m_session->navigate(tavrik_core::Selection::Document { *note });
                // The notebook stays open even when the demo note cannot be selected; only the
                // error is noted.
                if (!navigated)
                    m_error = navigated.error().message();
            }
        }
        return;
    }
    if (auto* note = std::get_if<NoteTarget>(&target)) {
        m_note_window = true;
        m_session = std::move(note->session);
        // The note is loaded: the window takes its name.
        if (m_session && m_session->editor())
            m_window->setWindowTitle(QString::fromStdString(m_session->editor()->document.path().as_path().stem().string()));
        return;
    }
    // Whatever is neither a main nor a note target must be a TaskTarget here; std::get would throw
    // for a further kind of target.
    m_session = std::move(std::get<TaskTarget>(target).session);
}

// Rewrites every label from the members, so it can run at any time and in any order with the
// events that call it.
void PlaceholderWorkspace::refresh()
{
    if (m_session) {
        const auto& root = m_session->notebook().root();
        m_title->setText(QString::fromStdString(root.filename().string()));
        QString details = QString::fromStdString(root.string()) + QLatin1Char('\n')
            + filled(locale::tr("Notatki: {count}"), "{count}", QString::number(note_count(*m_session)));
        // Null when the selection is not a document; the line with the open note is then left out.
        if (const auto* open = m_session->selection().document())
            details += QLatin1Char('\n') + filled(locale::tr("Otwarta notatka: {title}"), "{title}",
                QString::fromStdString(open->as_path().string()));
        m_details->setText(details);
    } else {
        m_title->setText(qt_text(locale::tr("Brak otwartego zeszytu")));
        m_details->clear();
    }
    QStringList notices;
    if (m_error)
        notices << qt_text(locale::tr("Nie można otworzyć zeszytu")) + QStringLiteral(": ") + QString::fromStdString(*m_error);
    if (m_invitation)
        notices << qt_text(locale::tr("Otrzymano zaproszenie do zeszytu."));
    notices << qt_text(locale::tr("Widok zeszytu jest jeszcze w budowie."));
    m_notice->setText(notices.join(QLatin1Char('\n')));

    QStringList toasts;
    if (m_toasts)
        for (const auto& message : m_toasts->messages())
            toasts << QString::fromStdString(message.text());
    m_toast_line->setText(toasts.join(QLatin1Char('\n')));
    // Hidden while empty, so that the line takes no space at the bottom of the view.
    m_toast_line->setVisible(!toasts.isEmpty());
}

QWidget* PlaceholderWorkspace::view()
{
    return m_view;
}

bool PlaceholderWorkspace::close_from_ui()
{
    // Nothing here edits the notebook, but a session handed over from
    // another window may carry unsaved text: it is saved before closing.
    if (m_session && m_session->editor() && m_session->editor()->dirty()) {
        // On failure the false return keeps the window open with the text still in the session,
        // and the error appears among the notices.
        auto saved = m_session->save_editor();
        if (!saved) {
            m_error = saved.error().message();
            refresh();
            return false;
        }
    }
    return true;
}

void PlaceholderWorkspace::open_system_urls(const std::vector<std::string>& urls)
{
    // Texts that are not invitations are ignored, and of several invitations the last is kept. The
    // link is only stored; refresh then tells the user that one arrived.
    for (const auto& url : urls)
        if (tavrik_sync::invitation_token(url))
            m_invitation = url;
    refresh();
}

void PlaceholderWorkspace::finish_from_ui()
{
    // Every window answers its own close request; the application quits
    // once none is left.
    QApplication::closeAllWindows();
    // A workspace window still visible has refused or put off its close, so quitting now would
    // override it. Windows without a workspace do not hold up the quit.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && workspace_of(widget))
            return;
    QCoreApplication::quit();
}

// Only a note window reacts, since there the single note is the whole window; closing goes through
// the window's normal close request.
void PlaceholderWorkspace::close_current_tab()
{
    if (m_note_window)
        m_window->close();
}

WorkspaceFactory placeholder_workspace_factory(StandInToasts* toasts)
{
    // The lambda holds the toasts as a plain pointer, so they must outlive the factory as well as
    // the workspaces it makes.
    return [toasts](WindowTarget target, bool no_state_files, QWidget* window) -> WorkspacePort* {
        return new PlaceholderWorkspace(std::move(target), no_state_files, window, toasts);
    };
}

} // namespace tavrik_desktop::app
