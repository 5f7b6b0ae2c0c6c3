#include "tavrik_desktop/workspace/workspace.h"

#include "shared_editor_text.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/search.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "utf8_edit.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/ai/server.h"
#include "tavrik_sync/invitation.h"

#include <QtCore/QByteArray>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <mutex>
#include <system_error>

namespace tavrik_desktop::workspace {

namespace {

PendingTask connection_task(QMetaObject::Connection connection)
{
    return PendingTask([connection] { QObject::disconnect(connection); });
}

} // namespace

PendingTask qt_single_shot(std::chrono::milliseconds delay, std::function<void()> action)
{
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        timer->deleteLater();
        action();
    });
    timer->start(delay);
    QPointer<QTimer> guard(timer);
    return PendingTask([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

namespace {

void fill_default_ports(WorkspacePorts& ports)
{
    if (!ports.after)
        ports.after = qt_single_shot;
    if (!ports.system_locale)
        ports.system_locale = [] { return QLocale::system().name(); };
    if (!ports.invitation_token)
        ports.invitation_token = tavrik_sync::invitation_token;
    if (!ports.start_mcp_server)
        ports.start_mcp_server = [] {
            return tavrik_core::ai::McpServer::start_with_local_io({}, &sync::notebook_local_io());
        };
}

// The local path of a file: URL without a host or with "localhost"; the
// path's escapes are decoded as bytes. Nothing for any other URL.
std::optional<std::filesystem::path> local_path(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return std::nullopt;
    if (!url.host().isEmpty() && url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    if (!encoded.startsWith('/'))
        return std::nullopt;
    QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool has_markdown_extension(const std::filesystem::path& path)
{
    auto extension = path.extension().string();
    return extension.size() == 3 && extension[0] == '.' && (extension[1] | 0x20) == 'm' && (extension[2] | 0x20) == 'd';
}

} // namespace

Workspace::Workspace(WindowWiring wiring) : m_wiring(std::move(wiring))
{
    // UI thread only, so a plain counter; a later window never gets the
    // number of a closed one.
    static std::uint64_t next_serial = 0;
    m_serial = ++next_serial;
}

Workspace::~Workspace()
{
    // The subscriptions end before the inputs they watch go away.
    subscriptions.clear();
    QObject::disconnect(pages.markdown_subscription);
    let_go_task_listing(*this);
}

std::unique_ptr<Workspace> Workspace::create(WindowTarget target, bool no_state_files, WorkspacePorts ports)
{
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return create(std::move(target), no_state_files, std::move(wiring));
}

std::unique_ptr<Workspace> Workspace::create(WindowTarget target, bool no_state_files, WindowWiring wiring)
{
    fill_default_ports(wiring.ports);
    std::unique_ptr<Workspace> built(new Workspace(std::move(wiring)));
    Workspace& w = *built;
    const WorkspacePorts& p = w.m_wiring.ports;

    // 1. Preferences; a read error is shown only if opening sets none.
    std::optional<std::string> preference_error;
    if (!no_state_files)
        w.preferences_path = p.preferences_path();
    if (w.preferences_path) {
        auto loaded = preferences::Preferences::load(*w.preferences_path);
        if (loaded)
            w.preferences = std::move(loaded).value();
        else
            preference_error = loaded.error().message;
    }

    // 2. The first window decides the toast corner.
    auto& toast_position = toast_position_global();
    if (!toast_position)
        toast_position = w.preferences.toast_position;

    // 3. The desktop state; any failure leaves it empty.
    w.desktop_state_file.path = w.state_file(desktop_state::STATE_FILE_NAME);
    if (w.desktop_state_file.path)
        w.desktop_state = p.load_desktop_state(w.desktop_state_file);

    // 4. The target.
    std::optional<std::filesystem::path> start;
    std::optional<TaskReference> task;
    bool main_window = false;
    bool open_demo_note = false;
    if (auto* main = std::get_if<WindowTarget::Main>(&target.value)) {
        main_window = true;
        start = main->path;
        open_demo_note = main->open_demo_note;
        if (!start && w.desktop_state.last) {
            // The file or folder must still exist (its metadata readable).
            std::error_code failed;
            if (std::filesystem::exists(*w.desktop_state.last, failed) && !failed)
                start = w.desktop_state.last;
        }
    } else if (auto* note = std::get_if<WindowTarget::Note>(&target.value)) {
        w.session = std::move(note->session);
        w.note_window = true;
    } else if (auto* single_task = std::get_if<WindowTarget::Task>(&target.value)) {
        w.session = std::move(single_task->session);
        task = std::move(single_task->task);
        w.note_window = true;
        w.task_window = true;
    }

    // 5. Saved task views; any failure leaves the default board.
    w.task_board_file = task_board::BoardFile::beside(w.preferences_path);
    if (w.task_board_file.path)
        w.task_board = p.load_task_board(w.task_board_file);

    // 6. First-run defaults, in memory only. A path given on the command
    // line changes nothing here: the first run's language and appearance are
    // the same with or without one. Until a preferences file is written they
    // hold on every start, or a notebook opened by path would come back in
    // another language and look on the second start.
    // Note and task windows take them too: the language is the process's, so
    // a second window built with other defaults would switch every window.
    if (!no_state_files && w.preferences_path) {
        const bool first_run = w.desktop_state.notebooks.empty() && !w.desktop_state.last;
        // What the wizard is told; it starts only without a path.
        if (main_window && !start && w.desktop_state.notebooks.empty())
            w.fresh = first_run;
        std::error_code missing;
        if (!std::filesystem::exists(*w.preferences_path, missing)) {
            w.preferences.theme = preferences::ThemePreference::Automatic;
            w.preferences.language = p.system_locale().toLower().startsWith(QLatin1String("pl"))
                ? preferences::Language::Polish
                : preferences::Language::English;
        }
    }

    // 7. Language.
    locale::set(w.preferences.language == preferences::Language::English);

    // 8. The window's own focus target.
    w.focus_handle = 1;
    p.focus_workspace();

    // 9. Sync bindings; any failure leaves none.
    if (auto file = w.state_file(sync::SyncConfig::FILE_NAME))
        if (auto config = p.load_sync_config(*file))
            w.sync_config = std::move(*config);

    // 10. Theme.
    p.apply_theme(w.preferences);

    // 11. Inputs.
    w.replace_markdown_editor({});
    w.quick_task_input = std::make_unique<TextInput>(qt(locale::tr("Nowe zadanie")));
    w.search.input = std::make_unique<TextInput>(qt(locale::tr("Szukaj w nazwach i treści dokumentów")));
    const QDate today = p.today();
    w.inspector.title_input = std::make_unique<TextInput>(qt(locale::tr("Tytuł zadania")));
    w.inspector.due_calendar = std::make_unique<DatePickerState>(today);
    w.inspector.due_time_input = std::make_unique<TextInput>(qt(locale::tr("GG:MM")));
    w.inspector.description_input = std::make_unique<TextInput>(qt(locale::tr("Dodaj opis zadania…")));

    // 12. Subscriptions. The application's globals and the window's
    // activation reach the receive_* and window_activated slots, which the
    // window connects; the appearance observer and the inputs are here.
    QPointer<Workspace> weak(&w);
    w.subscriptions.push_back(p.observe_system_appearance([] {}));
    w.subscribe_inputs();

    // 13. The wizard.
    if (main_window && !start && !no_state_files && w.preferences_path)
        w.wizard = p.start_wizard(*w.preferences_path, w.fresh, weak, w.preferences);

    // 14. The remaining members.
    w.canvas = CanvasState {};
    w.calendar.day = today;
    w.calendar.month = QDate(today.year(), today.month(), 1);
    w.sidebar.width = 256.0f;
    w.pages.mode = w.preferences.editor_mode;

    // 15. Feature introductions; an unreadable record shows both.
    w.feature_intros = feature_intro::Completed::load(w.preferences_path);

    // 16. The sidebar starts shown only with a notebook to show and room for it.
    w.sidebar.visible = start.has_value() && w.preferences.show_sidebar && p.viewport_width() >= 1000.0;

    // 17. Open what the target names.
    if (w.note_window) {
        navigation::reset_after_open(w);
        if (task)
            select_task(w, *task);
        else
            navigation::load_current_note(w);
    } else if (start) {
        if (navigation::open(w, *start)) {
            navigation::after_tree(w, [](Workspace& opened) {
                navigation::restore_open_workspace(opened);
                navigation::show_unreadable_folders(opened);
            });
            refresh_sidebar_notebooks(w);
        }
    }

    // 18. An error of opening wins over the preferences' error.
    if (!w.error && preference_error) {
        std::string text(locale::tr("Nie można odczytać ustawień desktopu: {}"));
        text.replace(text.find("{}"), 2, *preference_error);
        w.error = std::move(text);
    }

    // 19. Demo mode.
    if (main_window && open_demo_note) {
        if (auto path = NotebookPath::make(std::string_view(w.m_wiring.ports.demo_note_path)))
            navigation::navigate(w, Selection::Document { std::move(path).value() });
    } else if (main_window && no_state_files && !w.m_wiring.ports.demo_task_title.empty()) {
        // The tasks arrive with their listing.
        after_tasks_listed(w, [title = w.m_wiring.ports.demo_task_title](Workspace& ws) {
            if (ws.inspector.selected_task)
                return;
            for (const auto& candidate : ws.tasks)
                if (candidate.title == title) {
                    TaskReference first = candidate;
                    select_task(ws, first);
                    break;
                }
        });
    }

    // 20. Reminders run in the main window only.
    if (main_window) {
        w.reminder_task.reset();
        configure_reminders(w, false);
    }

    // 21. Synchronisation of what the window shows.
    sync_open_notebooks(w);
    return built;
}

void Workspace::subscribe_inputs()
{
    subscriptions.push_back(connection_task(connect(quick_task_input.get(), &TextInput::enter_pressed, this,
        [this](bool secondary) {
            if (secondary)
                return;
            with_web_snapshot(*this, [](Workspace& w) { add_task_queued(w); });
        })));
    subscriptions.push_back(connection_task(connect(search.input.get(), &TextInput::text_changed, this,
        [this] { navigation::update_note_search(*this); })));
    subscriptions.push_back(connection_task(connect(inspector.due_calendar.get(), &DatePickerState::changed, this,
        [this] { notify(); })));
    subscriptions.push_back(connection_task(connect(inspector.title_input.get(), &TextInput::enter_pressed, this,
        [this](bool secondary) {
            if (inspector.editing_title && !secondary) {
                inspector.editing_title = false;
                focus_handle = 1;
                m_wiring.ports.focus_workspace();
            }
            notify();
        })));
    subscriptions.push_back(connection_task(connect(inspector.title_input.get(), &TextInput::focus_lost, this, [this] {
        inspector.editing_title = false;
        notify();
    })));
    subscriptions.push_back(connection_task(connect(inspector.title_input.get(), &TextInput::text_changed, this,
        [this] { notify(); })));
    subscriptions.push_back(connection_task(connect(inspector.due_time_input.get(), &TextInput::text_changed, this,
        [this] { notify(); })));
    subscriptions.push_back(connection_task(connect(inspector.description_input.get(), &TextInput::text_changed, this,
        [this] { notify(); })));
}

namespace {

// What the session's editor text was last made from: the input's revision,
// and the revision of the text it made.
struct MarkdownHandOver {
    std::uint64_t revision = 0;
    std::uint64_t text_revision = 0;
    detail::Utf8EditFollower follower;
};

// Gives the session the input's text: a typed edit of the text it was last
// given as that edit, in UTF-8, rather than the whole text converted again
// on every key. Anything else (a text set whole, the session's text changed
// meanwhile, an edit it does not take) hands the whole text over.
void hand_markdown_text_over(Workspace& workspace, const TextInput& input, MarkdownHandOver& handed)
{
    tavrik_core::NotebookSession& session = *workspace.session;
    const auto& edit = input.last_edit();
    const auto& editor = session.editor();
    if (edit && handed.revision != 0 && edit->from == handed.revision && editor
        && editor->text_revision() == handed.text_revision) {
        const auto bytes = handed.follower.follow(input.text(), edit->position, edit->removed, edit->added);
        const std::uint64_t before = editor->text_revision();
        if (bytes && session.edit_editor_text(bytes->at, bytes->removed, bytes->inserted)) {
            handed.revision = input.revision();
            handed.text_revision = session.editor()->text_revision();
            // The jobs that follow the text take the edit, not a copy.
            detail::note_typed_edit(
                workspace, before, handed.text_revision, bytes->at, bytes->removed.size(), bytes->inserted);
            return;
        }
    }
    session.update_editor_text(input.text().toStdString());
    handed.follower.reset();
    // A session that dropped the text (read-only, say) refuses the next edit too.
    handed.revision = input.revision();
    handed.text_revision = session.editor() ? session.editor()->text_revision() : 0;
}

} // namespace

std::pair<std::unique_ptr<TextInput>, QMetaObject::Connection> Workspace::markdown_input(const std::string& text)
{
    auto input = std::make_unique<TextInput>();
    input->set_code_language(QStringLiteral("markdown"));
    input->set_text(QString::fromStdString(text));
    TextInput* raw = input.get();
    auto handed = std::make_shared<MarkdownHandOver>();
    // Made from the session's own text: the first key is handed over as an
    // edit too, rather than the whole note converted again. Not for bytes
    // that are no UTF-8: the input holds replacement characters for them,
    // and the first key's whole text replaces them in the session too.
    if (session && session->editor() && session->editor()->text == text && tavrik_common::unicode::valid_utf8(text)) {
        handed->revision = raw->revision();
        handed->text_revision = session->editor()->text_revision();
    }
    auto connection = connect(raw, &TextInput::text_changed, this, [this, raw, handed] {
        if (session) {
            hand_markdown_text_over(*this, *raw, *handed);
            schedule_autosave(*this);
            refresh_document_tasks(*this);
        }
        notify();
    });
    return { std::move(input), connection };
}

void Workspace::replace_markdown_editor(const std::string& text)
{
    auto [input, connection] = markdown_input(text);
    QObject::disconnect(pages.markdown_subscription);
    pages.markdown_subscription = connection;
    pages.markdown = std::move(input);
}

void Workspace::open_system_urls(const QStringList& urls)
{
    for (const QString& url : urls) {
        QByteArray utf8 = url.toUtf8();
        if (m_wiring.ports.invitation_token(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
            m_wiring.ports.open_sync_dialog(url.toStdString());
            return;
        }
    }
    for (const QString& url : urls) {
        auto path = local_path(url);
        if (!path || !has_markdown_extension(*path))
            continue;
        if (wizard) {
            if (auto restore = wizard.get_deleter().restore_window)
                restore(*wizard);
            wizard.reset();
        }
        navigation::switch_notebook(*this, *path);
        return;
    }
}

std::string fallback_profile_name(const std::function<std::string(const char*)>& value)
{
    for (const char* name : { "USER", "USERNAME", "LOGNAME" }) {
        std::string found = value(name);
        if (!QString::fromStdString(found).trimmed().isEmpty())
            return found;
    }
    return {};
}

std::string Workspace::account_profile_name() const
{
    if (preferences.profile_name)
        return *preferences.profile_name;
    static const std::string fallback = fallback_profile_name(
        [](const char* name) { return qEnvironmentVariable(name).toStdString(); });
    return fallback;
}

void Workspace::toggle_sidebar()
{
    if (!session)
        return;
    sidebar.visible = !sidebar.visible;
    notify();
}

void Workspace::window_activated()
{
    m_wiring.ports.raise_modal();
    sync_open_notebooks(*this);
}

std::optional<std::filesystem::path> Workspace::notebook_root() const
{
    if (!session)
        return std::nullopt;
    return session->notebook().root();
}

std::optional<std::filesystem::path> Workspace::state_file(std::string_view name) const
{
    if (!preferences_path)
        return std::nullopt;
    return preferences_path->parent_path() / std::filesystem::path(std::string(name));
}

std::optional<preferences::ToastPosition>& toast_position_global()
{
    static std::optional<preferences::ToastPosition> position;
    return position;
}

} // namespace tavrik_desktop::workspace

#include "tavrik_desktop/workspace/moc_workspace.cpp"
#include "tavrik_desktop/workspace/moc_history_view.cpp"
#include "tavrik_desktop/workspace/moc_text_input.cpp"
