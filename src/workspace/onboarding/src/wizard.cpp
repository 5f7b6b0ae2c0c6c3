#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/profile/avatar.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/onboarding/local/prepare.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QMetaObject>
#include <QtCore/QString>

namespace tavrik_desktop::workspace::onboarding {

namespace {

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void drop_wizard(Wizard* wizard)
{
    delete wizard;
}

void restore_wizard_window(Wizard& wizard)
{
    wizard.restore_window();
}

} // namespace

std::string message(const tavrik_common::Error& error)
{
    return error.message;
}

Wizard::Wizard(WorkspacePorts ports, Operations operations)
    : m_ports(std::move(ports)), m_operations(std::move(operations))
{
}

Wizard::~Wizard() = default;

WizardSlot Wizard::start(const std::filesystem::path& preferences_path, bool first_run, QPointer<Workspace> workspace,
                         const preferences::Preferences& preferences, Operations operations)
{
    WorkspacePorts ports = workspace ? workspace->ports() : WorkspacePorts();
    auto decided = begin(load_progress(progress_path(preferences_path)), first_run, ports.documents_folder());
    if (!decided)
        return WizardSlot();

    WizardSlot w(new Wizard(std::move(ports), std::move(operations)), WizardDrop { drop_wizard, restore_wizard_window });
    w->window_size = w->m_ports.window_size();
    w->m_ports.resize_window(QSize(WIZARD_WIDTH, WIZARD_HEIGHT));
    w->workspace = workspace;
    w->preferences_path = preferences_path;
    w->progress = std::move(decided->progress);
    w->error = std::move(decided->error);
    w->preferences = preferences;
    w->email_input = std::make_unique<TextInput>();
    w->code_input = std::make_unique<TextInput>();
    w->notebook_input = std::make_unique<TextInput>();
    w->notebook_input->set_text(qt(locale::tr("Moje notatki")));
    w->name_input = std::make_unique<TextInput>();
    if (preferences.profile_name)
        w->name_input->set_text(QString::fromStdString(*preferences.profile_name));
    Wizard* raw = w.get();
    for (TextInput* input : { w->email_input.get(), w->code_input.get(), w->notebook_input.get(), w->name_input.get() })
        connect(input, &TextInput::enter_pressed, raw, [raw](bool secondary) { raw->enter_pressed(secondary); });

    QPointer<Wizard> self(raw);
    raw->defer([self] {
        if (!self)
            return;
        if (self->progress.user)
            self->m_operations.load_online(*self);
        else if (self->progress.step == Step::Notebook && self->progress.root)
            self->create_local(self->window ? self->window->get() : nullptr);
    });
    return w;
}

void Wizard::defer(std::function<void()> action)
{
    if (m_ports.application.defer) {
        m_ports.application.defer(std::move(action));
        return;
    }
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

std::optional<std::string> Wizard::checkpoint()
{
    auto saved = save_progress(progress_path(preferences_path), progress);
    if (!saved)
        return message(saved.error());
    return std::nullopt;
}

void Wizard::go(Step step)
{
    progress.step = step;
    error = checkpoint();
    notify();
}

void Wizard::select_step(Step step)
{
    go(step);
    if (step == Step::Email)
        email_input->focus();
    else if (step == Step::Notebook)
        notebook_input->focus();
}

void Wizard::submit()
{
    if (busy || browser_login)
        return;
    switch (submit_action(progress.step)) {
    case Submit::SavePreferences: {
        auto saved = preferences.save(preferences_path);
        if (!saved) {
            error = saved.error().message;
            notify();
            return;
        }
        go(Step::Choice);
        return;
    }
    case Submit::CreateLocal:
        create_local(window ? window->get() : nullptr);
        return;
    case Submit::FinishProfile:
        finish_profile(false);
        return;
    // The sign-in and restore steps land with their own pages.
    case Submit::SendCode:
    case Submit::Verify:
    case Submit::LoadOnline:
    case Submit::NextSync:
    case Submit::Nothing:
        return;
    }
}

void Wizard::restore_window()
{
    m_ports.resize_window(window_size);
}

void Wizard::pick_folder(bool existing, QWidget& window)
{
    if (busy || browser_login)
        return;
    busy = true;
    notify();
    setup::PathRequest request;
    request.kind = setup::PathRequest::Kind::Folders;
    request.prompt = qt(locale::tr("Wybierz folder"));
    // The dialog opens where the notebook would be made, once that exists.
    std::error_code unknown;
    if (progress.parent && std::filesystem::is_directory(*progress.parent, unknown))
        request.start = *progress.parent;
    QPointer<Wizard> self(this);
    setup::path_picker().ask(window, request, [self, existing](setup::PathAnswer answer) {
        if (!self)
            return;
        self->busy = false;
        if (auto* failed = std::get_if<setup::PathAnswer::Failed>(&answer.value)) {
            self->error = failed->error;
        } else if (auto* chosen = std::get_if<setup::PathAnswer::Paths>(&answer.value); chosen && !chosen->paths.empty()) {
            const std::filesystem::path& path = chosen->paths.front();
            if (existing) {
                // The folder is the notebook as it is; nothing of an earlier,
                // interrupted creation may follow it.
                self->progress.root = path;
                self->progress.first_note.reset();
                self->progress.preparing_local = false;
                self->progress.step = Step::Profile;
            } else {
                self->progress.parent = path;
            }
            self->error = self->checkpoint();
        }
        self->notify();
    });
}

void Wizard::notebook_form(QWidget& window)
{
    pick_folder(true, window);
}

namespace {

// One ordinary file name of at most 200 characters.
bool valid_notebook_name(const QString& name)
{
    const std::string bytes = name.toStdString();
    if (!tavrik_notebook::path::validate_name(bytes))
        return false;
    auto path = tavrik_notebook::path::NotebookPath::make(std::string_view(bytes));
    if (!path || path->components().size() != 1)
        return false;
    return name.toUcs4().size() <= 200;
}

// What create_local's background half answers besides an error text.
using Created = std::variant<Progress, local::RootMissing>;

} // namespace

void Wizard::create_local(QWidget* window)
{
    if (busy || browser_login)
        return;
    if (!progress.parent) {
        if (window)
            pick_folder(false, *window);
        return;
    }
    const QString name = notebook_input->text().trimmed();
    if (!valid_notebook_name(name)) {
        error = std::string(locale::tr("Wpisz poprawną nazwę zeszytu."));
        notify();
        return;
    }
    const std::string first_note(locale::tr("Pierwsza notatka.md"));
    Progress copy = progress;
    if (!copy.starter_language)
        copy.starter_language = preferences.language == preferences::Language::English ? StarterLanguage::English
                                                                                        : StarterLanguage::Polish;
    const std::filesystem::path file = progress_path(preferences_path);
    const std::filesystem::path parent = *copy.parent;
    work<Created>(
        [file, copy, parent, name = name.toStdString(), first_note]() -> Answer<Created> {
            auto prepared = local::prepare_notebook(file, copy, parent, name, first_note);
            if (auto* text = std::get_if<std::string>(&prepared))
                return std::move(*text);
            if (auto* missing = std::get_if<local::RootMissing>(&prepared))
                return Created(std::move(*missing));
            return Created(std::move(std::get<Progress>(prepared)));
        },
        [](Wizard& w, Created created) {
            if (auto* missing = std::get_if<local::RootMissing>(&created)) {
                // The folder of the interrupted creation is gone: forget it,
                // so that the next attempt makes a new one under `parent`.
                w.progress.root.reset();
                w.progress.first_note.reset();
                w.progress.preparing_local = false;
                w.error = w.checkpoint().value_or(missing->message);
                return;
            }
            w.progress = std::move(std::get<Progress>(created));
            if (w.progress.step == Step::Restore)
                w.m_operations.next_sync(w);
        });
}

namespace {

preferences::Accent accent_named(std::string_view word)
{
    using preferences::Accent;
    for (Accent accent : { Accent::Pink, Accent::Purple, Accent::Blue, Accent::Teal, Accent::Green, Accent::Orange,
             Accent::Red })
        if (preferences::word(accent) == word)
            return accent;
    return Accent::Pink;
}

} // namespace

void Wizard::apply_profile(const tavrik_sync::profile::AccountProfile& server)
{
    auto avatar = profile::from_word(server.avatar);
    preferences.avatar = avatar ? *avatar : profile::Avatar::Initials;
    preferences.accent = accent_named(server.accent);
    preferences.profile_name = server.name;
    name_input->set_text(QString::fromStdString(server.name));
    profile = server;
}

void Wizard::finish_profile(bool skip)
{
    const std::string name = name_input->text().trimmed().toStdString();
    if (skip) {
        if (profile) {
            const auto copy = *profile;
            apply_profile(copy);
        } else {
            preferences.avatar = profile::Avatar::Initials;
        }
        finish();
        return;
    }
    tavrik_sync::profile::ProfileChanges changes;
    changes.name = name;
    changes.avatar = std::string(profile::word(preferences.avatar));
    if (auto checked = changes.validate(); !checked) {
        error = checked.error().message == "Invalid profile name"
            ? std::string(locale::tr("Imię może mieć do 100 znaków i nie może zawierać znaków sterujących."))
            : message(checked.error());
        notify();
        return;
    }
    // Without an account the choice stays local; the server's copy is
    // updated by the profile sync queued when the wizard ends.
    preferences.profile_name = name;
    finish();
}

namespace {

// The text of the UI framework's refusal to update a window that is gone.
constexpr std::string_view WINDOW_GONE = "window not found";

} // namespace

void Wizard::finish()
{
    if (!progress.root)
        return;
    if (!workspace) {
        error = std::string(WINDOW_GONE);
        notify();
        return;
    }
    Workspace& ws = *workspace;
    const std::filesystem::path root = *progress.root;
    QPointer<Wizard> self(this);
    const auto stopped = [&]() -> std::optional<std::string> {
        if (auto saved = preferences.save(preferences_path); !saved)
            return message(saved.error());
        ws.preferences = preferences;
        for (const auto& [id, folder] : progress.restored)
            ws.desktop_state.register_root(folder);
        navigation::switch_notebook_now(ws, root);
        if (ws.error)
            return *ws.error;
        if (progress.first_note) {
            auto note = tavrik_notebook::path::NotebookPath::make(std::string_view(*progress.first_note));
            if (!note)
                return message(note.error());
            const std::filesystem::path opened = ws.session ? ws.session->notebook().root() : root;
            ws.pending_editor_focus = std::pair(opened, *note);
            navigation::navigate(ws, tavrik_core::Selection::Document { *note });
            if (ws.markdown_editor)
                ws.markdown_editor->focus();
        }
        remember_workspace(ws);
        if (ws.error)
            return *ws.error;
        Progress done;
        done.step = Step::Done;
        if (auto saved = save_progress(progress_path(preferences_path), done); !saved)
            return message(saved.error());
        progress = done;
        restore_window();
        ws.sidebar_visible = ws.preferences.show_sidebar;
        // The wizard leaves its slot now and goes once this call is over.
        if (ws.wizard.get() == this) {
            (void)ws.wizard.release();
            deleteLater();
        }
        ws.ports().queue_profile_sync(preferences_path);
        ws.notify();
        return std::nullopt;
    }();
    error = stopped;
    notify();
}

void Wizard::enter_pressed(bool secondary)
{
    if (secondary || busy)
        return;
    submit();
}

void Wizard::run_job(std::function<Outcome()> job)
{
    if (busy || browser_login)
        return;
    busy = true;
    error.reset();
    notify();
    QPointer<Wizard> self(this);
    m_ports.run_in_background([job = std::move(job), self]() -> std::function<void()> {
        auto outcome = std::make_shared<Outcome>(job());
        return [self, outcome] {
            if (!self)
                return;
            self->busy = false;
            if (auto* text = std::get_if<std::string>(outcome.get()))
                self->error = std::move(*text);
            else
                std::get<0> (*outcome)(*self);
            self->notify();
        };
    });
}

void Wizard::notice_page(Instant now)
{
    const Shown page = current();
    if (shown && *shown != page)
        transition = Transition { *shown, now };
    shown = page;
}

DotFacts Wizard::dot_facts() const
{
    DotFacts f;
    f.step = progress.step;
    f.user = progress.user.has_value();
    f.root = progress.root.has_value();
    f.new_remote = progress.new_remote.has_value();
    return f;
}

} // namespace tavrik_desktop::workspace::onboarding
