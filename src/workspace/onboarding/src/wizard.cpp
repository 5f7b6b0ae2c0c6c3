/*
 * Runs the onboarding wizard from its start to the opened notebook. progress says where the user
 * is and is saved by checkpoint, so an interrupted run can resume. submit picks the action for the
 * current step; slow calls get a background half, which works on copies, and a second half that
 * receives the Wizard. busy and browser_login keep a second action from starting meanwhile. After
 * signing in, load_online chooses the next step, next_sync restores or uploads notebooks one by
 * one, and finish hands over to the workspace.
 */
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/profile/avatar.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/onboarding/local/prepare.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/path.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QMetaObject>
#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrik_desktop::workspace::onboarding {

namespace {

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
    return sync::string(error);
}

// Rounds up, so a countdown shows 1 until the moment is reached: 0.4 s left gives 1, and 29.2 s
// gives 30. No moment, or one already passed, gives 0.
int seconds_until(const std::optional<Instant>& at, Instant now)
{
    if (!at || *at <= now)
        return 0;
    const auto left = *at - now;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    const float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9F;
    return static_cast<int>(std::ceil(seconds));
}

// Adds a number of seconds that comes from outside, without overflowing the clock. Nothing is
// returned when the sum does not fit; callers then hold no moment at all, which send_code reads as
// no wait and verify as no expiry.
std::optional<Instant> later(Instant now, std::uint64_t seconds)
{
    using Rep = Instant::duration::rep;
    constexpr auto per_second = static_cast<std::uint64_t>(
        std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(1)).count());
    // Checked by division, before the multiplication could wrap. With nanosecond ticks in 64 bits,
    // per_second is 1000000000 and the largest accepted value is 9223372036 seconds.
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()) / per_second)
        return std::nullopt;
    const auto span = static_cast<Rep>(seconds * per_second);
    const Rep base = now.time_since_epoch().count();
    // The span is not negative, so the sum can overflow only on top of a positive base.
    if (base > 0 && span > std::numeric_limits<Rep>::max() - base)
        return std::nullopt;
    return now + Instant::duration(span);
}

bool well_formed_code(const QString& typed)
{
    // Counting UTF-8 bytes suffices: digits of other scripts take more than one byte and fail the
    // range test. " 12345678 " passes once trimmed, "1234 5678" does not.
    const QByteArray bytes = typed.trimmed().toUtf8();
    return bytes.size() == 8 && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Wizard::Wizard(WorkspacePorts ports, Services services)
    : m_ports(std::move(ports)), m_services(std::move(services))
{
}

Wizard::~Wizard() = default;

// Returns an empty slot when begin decides that no wizard is needed; the window is left untouched
// in that case. Otherwise the caller gets the owning slot, with saved progress loaded and the
// inputs filled in.
WizardSlot Wizard::start(const std::filesystem::path& preferences_path, bool first_run, QPointer<Workspace> workspace,
                         const preferences::Preferences& preferences, Services services)
{
    WorkspacePorts ports = workspace ? workspace->ports() : WorkspacePorts();
    auto decided = begin(load_progress(progress_path(preferences_path)), first_run, ports.documents_folder());
    if (!decided)
        return WizardSlot();

    WizardSlot w(new Wizard(std::move(ports), std::move(services)), WizardDrop { drop_wizard, restore_wizard_window });
    // Read before the resize below, since restore_window later returns to this size.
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
    // raw is also the context of the connection, so Qt drops it together with the wizard.
    for (TextInput* input : { w->email_input.get(), w->code_input.get(), w->notebook_input.get(), w->name_input.get() })
        connect(input, &TextInput::enter_pressed, raw, [raw](bool secondary) { raw->enter_pressed(secondary); });

    QPointer<Wizard> self(raw);
    // Resuming is put off because the slot is still in this function's hands and the caller has
    // had no chance to store it. A signed-in user has the account loaded again whatever the saved
    // step was; without one, a notebook step that already has a root continues its creation.
    raw->defer([self] {
        if (!self)
            return;
        if (self->progress.user)
            self->load_online();
        else if (self->progress.step == Step::Notebook && self->progress.root)
            self->create_local(self->window ? self->window->get() : nullptr);
    });
    return w;
}

// Uses the application's own queue when there is one. The fallback is a queued Qt call bound to
// this object, which Qt discards if the wizard is destroyed first.
void Wizard::defer(std::function<void()> action)
{
    if (m_ports.application.defer) {
        m_ports.application.defer(std::move(action));
        return;
    }
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

// Writes progress to disk and returns the error text, or nothing on success. Callers that go on
// with further work look at the result first, so that a later step does not build on progress that
// was not saved.
std::optional<std::string> Wizard::checkpoint()
{
    auto saved = save_progress(progress_path(preferences_path), progress);
    if (!saved)
        return message(saved.error());
    return std::nullopt;
}

// The result of the save replaces error, so a successful move also clears an older message. If the
// save fails, the new step still stands in memory and is shown with the error.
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
        focus_on(*email_input);
    else if (step == Step::Notebook)
        focus_on(*notebook_input);
}

void Wizard::focus_on(TextInput& input)
{
    focus_pending = &input;
    input.focus();
}

void Wizard::submit()
{
    if (busy || browser_login)
        return;
    switch (submit_action(progress.step)) {
    case Submit::SavePreferences: {
        // The preferences have to be on disk before the wizard moves on; on failure it stays on
        // Welcome and shows why.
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
    case Submit::SendCode:
        send_code();
        return;
    case Submit::Verify:
        verify();
        return;
    case Submit::LoadOnline:
        load_online();
        return;
    case Submit::NextSync:
        next_sync();
        return;
    case Submit::Nothing:
        return;
    }
}

void Wizard::restore_window()
{
    m_ports.resize_window(window_size);
}

// Asks for a folder and stores it either as the notebook itself (existing) or as the parent for
// new ones. busy stays set while the dialog is open, so other actions are turned away until the
// answer arrives. An answer without paths changes neither progress nor error.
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
    // The overload with an error code does not throw; a folder that is missing or cannot be
    // checked just leaves the dialog's start unset.
    if (progress.parent && std::filesystem::is_directory(*progress.parent, unknown))
        request.start = *progress.parent;
    QPointer<Wizard> self(this);
    setup::path_picker().ask(window, request, [self, existing](setup::PathAnswer answer) {
        // The wizard may have been destroyed while the dialog was open.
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
    // The name must also parse as a path of exactly one component, so that it stands for one
    // folder directly under the parent.
    auto path = tavrik_notebook::path::NotebookPath::make(std::string_view(bytes));
    if (!path || path->components().size() != 1)
        return false;
    // Counted in code points, so an emoji outside the basic plane counts as 1 and not as the 2
    // units of UTF-16.
    return name.toUcs4().size() <= 200;
}

// What create_local's background half answers besides an error text.
using Created = std::variant<Progress, local::RootMissing>;

} // namespace

// Creates the notebook folder in the background, or continues a creation that was interrupted.
// Without a parent folder it just asks for one, if there is a window to ask in; the answer does
// not continue the creation, which needs another submit.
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
    // The background half works on this copy, so the wizard's own progress is not touched from
    // another thread. It is replaced as a whole when the result comes back.
    Progress copy = progress;
    // Set only when progress has no language yet, so one recorded by an earlier attempt is kept
    // even if the preferences have changed since.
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
                // A failure to save takes precedence over the message about the missing folder.
                w.error = w.checkpoint().value_or(missing->message);
                return;
            }
            w.progress = std::move(std::get<Progress>(created));
            // prepare_notebook may leave the step at Restore; next_sync then goes on, with an
            // upload if new_remote is set.
            if (w.progress.step == Step::Restore)
                w.next_sync();
        });
}

namespace {

// Compares with the words of the known accents; a word that matches none of them gives Pink.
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

// Takes the server's profile over into the preferences and the name input, and keeps it as the
// base for later comparisons. An avatar word that is not recognised becomes Initials. This changes
// memory only; finish writes the preferences to disk.
void Wizard::apply_profile(const tavrik_sync::profile::AccountProfile& server)
{
    auto avatar = profile::from_word(server.avatar);
    preferences.avatar = avatar ? *avatar : profile::Avatar::Initials;
    preferences.accent = accent_named(server.accent);
    preferences.profile_name = server.name;
    name_input->set_text(QString::fromStdString(server.name));
    profile = server;
}

// Ends the profile step. Skipping returns to the profile last received from the server, or to
// Initials if there is none, and drops what was typed. Otherwise the name and avatar are
// validated, and with an account and a loaded profile the changes are sent to the server before
// finish runs.
void Wizard::finish_profile(bool skip)
{
    const std::string name = name_input->text().trimmed().toStdString();
    if (skip) {
        if (profile) {
            // Copied because apply_profile assigns to profile, which its argument would otherwise
            // refer to.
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
    if (account && profile) {
        // Only what the user changed goes to the server.
        if (changes.name == profile->name)
            changes.name.reset();
        if (changes.avatar == profile->avatar)
            changes.avatar.reset();
        // Nothing differs from the server's copy, so no request is made. If just the name was
        // edited, avatar is unset here and the request carries the name alone.
        if (!changes.name && !changes.avatar) {
            finish();
            return;
        }
        auto update = m_services.api.update_profile;
        work<tavrik_sync::profile::ProfileUpdate>(
            [update, signed_in = *account, base = profile->revision, changes]() -> Answer<tavrik_sync::profile::ProfileUpdate> {
                // base is the revision the user's edit started from. On a conflict the answer
                // carries the server's current profile, and its revision serves as the base of one
                // more try; a second conflict is reported to the user below.
                auto first = update(signed_in, base, changes);
                auto* answer = std::get_if<tavrik_sync::profile::ProfileUpdate>(&first);
                if (!answer || !answer->conflict)
                    return first;
                // Changed elsewhere meanwhile: once more on the server's revision.
                return update(signed_in, answer->profile.revision, changes);
            },
            [](Wizard& w, tavrik_sync::profile::ProfileUpdate answer) {
                if (answer.conflict) {
                    w.error = std::string(locale::tr("Profil zmienił się na innym urządzeniu. Spróbuj ponownie."));
                    return;
                }
                w.apply_profile(answer.profile);
                w.finish();
            });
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

// Opens the chosen notebook in the workspace and ends the wizard. It returns without a message if
// there is no notebook to open. Any failure on the way ends up in error and leaves the wizard in
// place, so that the step can be submitted again.
void Wizard::finish()
{
    // The notebook to open: the chosen one, else the first restored in the
    // server's order.
    std::optional<std::filesystem::path> chosen = progress.root;
    // With no root, server order A, B, C and only B and C restored, this picks B. Walking
    // progress.restored instead would follow the order of that container.
    for (const RemoteNotebook& notebook : remote_notebooks) {
        if (chosen)
            break;
        if (auto restored = progress.restored.find(notebook.id); restored != progress.restored.end())
            chosen = restored->second;
    }
    if (!chosen)
        return;
    if (!workspace) {
        error = std::string(WINDOW_GONE);
        notify();
        return;
    }
    Workspace& ws = *workspace;
    const std::filesystem::path root = *chosen;
    QPointer<Wizard> self(this);
    // An immediately called lambda: each early return carries an error text out, and an empty
    // result means that the wizard is done. The order matters, as Done is saved only after the
    // notebook has opened, so a failure before that leaves the saved progress to resume from.
    const auto stopped = [&]() -> std::optional<std::string> {
        if (auto saved = preferences.save(preferences_path); !saved)
            return message(saved.error());
        ws.preferences = preferences;
        if (account) {
            auto bindings = SyncConfig::load(preferences_path.parent_path() / SyncConfig::FILE_NAME);
            if (!bindings)
                return message(bindings.error());
            // Read again from disk, so the workspace takes the bindings as they stand after the
            // restores and uploads.
            ws.sync_config = std::move(bindings).value();
        }
        for (const auto& [id, folder] : progress.restored)
            ws.desktop_state.register_root(folder);
        navigation::switch_notebook_now(ws, root);
        if (ws.error)
            return *ws.error;
        if (progress.first_note) {
            auto note = tavrik_notebook::path::NotebookPath::make(std::string_view(*progress.first_note));
            if (!note)
                return message(note.error());
            // Prefers the root reported by the open session to the chosen path, so that the
            // pending focus refers to the notebook as it was opened.
            const std::filesystem::path opened = ws.session ? ws.session->notebook().root() : root;
            ws.pages.pending_focus = std::pair(opened, *note);
            navigation::navigate(ws, tavrik_core::Selection::Document { *note });
            if (ws.pages.markdown)
                ws.pages.markdown->focus();
        }
        remember_workspace(ws);
        if (ws.error)
            return *ws.error;
        // A fresh Progress, so the user, folders and other choices are not kept in the file. begin
        // sees Done at the next start and opens no wizard.
        Progress done;
        done.step = Step::Done;
        if (auto saved = save_progress(progress_path(preferences_path), done); !saved)
            return message(saved.error());
        progress = done;
        // Called explicitly because releasing the slot below does not run its deleter.
        restore_window();
        ws.sidebar.visible = ws.preferences.show_sidebar;
        // The wizard leaves its slot now and goes once this call is over.
        if (ws.wizard.get() == this) {
            (void)ws.wizard.release();
            deleteLater();
        }
        ws.ports().queue_profile_sync(preferences_path);
        ws.notify();
        return std::nullopt;
    }();
    // The members can still be used after deleteLater, which destroys the object once control is
    // back in the event loop.
    error = stopped;
    notify();
}

// Enter in one of the four inputs acts like the step's submit; the secondary form of the key is
// ignored.
void Wizard::enter_pressed(bool secondary)
{
    if (secondary || busy)
        return;
    submit();
}

// Runs one job at a time in the background and drops a request made while another job or a browser
// sign-in is going on. The job's result is either an error text or a function to call with the
// wizard. The closure returned to the port applies that result, and it does nothing if the wizard
// is gone by then.
void Wizard::run_job(std::function<JobResult()> job)
{
    if (busy || browser_login)
        return;
    busy = true;
    error.reset();
    notify();
    QPointer<Wizard> self(this);
    m_ports.run_in_background([job = std::move(job), self]() -> std::function<void()> {
        // Held by a shared pointer so that the closure can be copied, as std::function requires,
        // without copying the result.
        auto outcome = std::make_shared<JobResult>(job());
        return [self, outcome] {
            if (!self)
                return;
            // Cleared before the continuation, because that may start the next job: next_sync and
            // create_local return at once while busy is set.
            self->busy = false;
            if (auto* text = std::get_if<std::string>(outcome.get()))
                self->error = std::move(*text);
            else
                std::get<0> (*outcome)(*self);
            // Comes after the continuation, so listeners see its changes, and busy set again if it
            // started another job.
            self->notify();
        };
    });
}

// ----- Signing in.

void Wizard::send_code()
{
    if (busy || browser_login)
        return;
    const std::string address = email_input->text().trimmed().toStdString();
    if (address.empty()) {
        error = std::string(locale::tr("Wpisz adres e-mail."));
        notify();
        return;
    }
    // The earlier code is still the one to type, so the user goes back to it without a new
    // request. With a wait of 30 s, submitting the same address after 10 s lands here; another
    // address, or a wait that has run out, requests a new challenge.
    if (address == email && challenge_id && resend_at && now() < *resend_at) {
        go(Step::Code);
        return;
    }
    auto request = m_services.account.request_challenge;
    work<Challenge>([request, address]() -> Answer<Challenge> { return request(address); },
        [address](Wizard& w, Challenge challenge) {
            w.email = address;
            w.challenge_id = challenge.challenge_id;
            // Both moments count from the arrival of the answer and not from the sending of the
            // request.
            const Instant at = w.now();
            w.resend_at = later(at, challenge.retry_after);
            w.expires_at = later(at, challenge.expires_in);
            w.code_input->set_text(QString());
            w.go(Step::Code);
            w.focus_on(*w.code_input);
            w.tick();
        });
}

// Refreshes the view once a second while a code is awaited. Each shot arms the next one, until the
// step changes or the code expires. The notification comes before the test, so the view is also
// refreshed at the last shot.
void Wizard::tick()
{
    m_ports.clock->single_shot(std::chrono::seconds(1), this, [this] {
        notify();
        if (progress.step == Step::Code && expires_at && now() < *expires_at)
            tick();
    });
}

void Wizard::verify()
{
    if (busy || browser_login)
        return;
    const QString typed = code_input->text().trimmed();
    if (!well_formed_code(typed)) {
        error = std::string(locale::tr("Wpisz 8 cyfr."));
        notify();
        return;
    }
    // The moment of expiry itself already counts as expired. Without a known expiry the code is
    // sent and the server decides.
    if (expires_at && !(now() < *expires_at)) {
        error = std::string(locale::tr("Kod wygasł. Wyślij kolejny."));
        notify();
        return;
    }
    if (!challenge_id)
        return;
    auto sign_in = m_services.account.sign_in;
    work<Account>([sign_in, id = *challenge_id, code = typed.toStdString()]() -> Answer<Account> {
        return sign_in(id, code);
    },
        [](Wizard& w, Account signed_in) { w.signed_in(std::move(signed_in)); });
}

// Starts a sign-in in the browser and keeps its task in browser_login, which blocks the other
// actions until the task ends or is cancelled. A successful result is first stored by save_account
// in the background, and then signed_in takes over.
void Wizard::sign_in_with_browser(SignInProvider provider)
{
    if (busy || browser_login)
        return;
    error.reset();
    SignInWindow target;
    target.window = sign_in_window;
    // Without an opener this reports false, so the task always has something to call.
    target.open_url = open_url ? open_url : [](const QUrl&) { return false; };
    target.activate = m_ports.activate_window;
    QPointer<Wizard> self(this);
    // Shared with the callback, which may run before browser_sign_in has returned its task.
    auto ended = std::make_shared<bool>(false);
    auto task = m_services.account.browser_sign_in(provider, std::move(target), [self, ended](Outcome<Account> result) {
        *ended = true;
        if (!self)
            return;
        // The task is the caller: it goes once its call is over.
        if (self->browser_login)
            self->browser_login.release()->deleteLater();
        if (auto* text = std::get_if<std::string>(&result)) {
            self->error = std::move(*text);
            self->notify();
            return;
        }
        auto save = self->m_services.account.save_account;
        self->work<Account>([save, account = std::get<Account>(std::move(result))]() -> Answer<Account> {
            return save(account);
        },
            [](Wizard& w, Account saved) { w.signed_in(std::move(saved)); });
        self->notify();
    });
    // A task that has already ended must not be stored: its callback has run, and nothing would
    // empty browser_login again except a cancel.
    if (!*ended)
        browser_login = std::move(task);
    notify();
}

void Wizard::cancel_browser_login()
{
    // Cancelling means destroying the task; progress and any error stay as they were.
    browser_login.reset();
    notify();
}

// Common end of both ways to sign in. It records the user, saves progress and loads the account.
// If saving fails, the wizard stays on the Account step with the error, and submitting there calls
// load_online.
void Wizard::signed_in(Account signed_in)
{
    if (progress.user && *progress.user != signed_in.user_id) {
        // Another account: nothing chosen for the earlier one carries over
        // but the place for new notebooks.
        Progress fresh;
        fresh.parent = progress.parent;
        progress = std::move(fresh);
    }
    progress.user = signed_in.user_id;
    account = std::move(signed_in);
    // The challenge has served its purpose; a later sign-in has to request a new one even for the
    // same address.
    challenge_id.reset();
    code_input->set_text(QString());
    progress.step = Step::Account;
    auto failed = checkpoint();
    error = failed;
    notify();
    if (!failed)
        load_online();
}

// ----- The account.

namespace {

// What load_online's background half gathers. The other fields are meaningful only when account is
// set.
struct Loaded {
    // None: nothing usable is signed in.
    std::optional<Account> account;
    tavrik_sync::profile::AccountProfile profile;
    std::vector<RemoteNotebook> notebooks;
    SyncConfig config;
};

// Tells whether a folder recorded as restored still matches the server's list and the sync
// bindings. User, notebook, folder and role must agree, so a notebook whose role has changed since
// is no longer counted and gets restored again. loaded.account must be set.
bool still_restored(const std::string& id, const std::filesystem::path& folder, const Loaded& loaded)
{
    auto listed = std::find_if(loaded.notebooks.begin(), loaded.notebooks.end(),
        [&](const RemoteNotebook& notebook) { return notebook.id == id; });
    if (listed == loaded.notebooks.end())
        return false;
    return std::any_of(loaded.config.bindings.begin(), loaded.config.bindings.end(), [&](const Binding& binding) {
        return binding.user == loaded.account->user_id && binding.remote == id && binding.root == folder
            && binding.role == listed->role;
    });
}

} // namespace

// Fetches the profile, the notebook list and the bindings, and chooses the next step from them. It
// serves both a fresh sign-in and a resumed run. If no account is stored, or it is not the user in
// progress, the wizard returns to Email.
void Wizard::load_online()
{
    const std::optional<std::string> user = progress.user;
    const std::optional<Account> known = account;
    const std::filesystem::path config_file = preferences_path.parent_path() / SyncConfig::FILE_NAME;
    progress.step = Step::Account;
    // The background half gets its own copies, so it does not read the wizard from another thread.
    const Services services = m_services;
    work<Loaded>(
        [user, known, config_file, services]() -> Answer<Loaded> {
            Loaded loaded;
            loaded.account = known;
            // An account already in memory is used as it is; after a restart it has to come from
            // storage.
            if (!loaded.account) {
                auto saved = services.account.load_account();
                if (auto* text = std::get_if<std::string>(&saved))
                    return std::move(*text);
                loaded.account = std::get<std::optional<Account>>(std::move(saved));
                if (!loaded.account)
                    return Loaded {};
            }
            if (!user || loaded.account->user_id != *user)
                return Loaded {};
            auto profile = services.api.profile(*loaded.account);
            if (auto* text = std::get_if<std::string>(&profile))
                return std::move(*text);
            loaded.profile = std::get<0>(std::move(profile));
            auto notebooks = services.api.notebooks(*loaded.account);
            if (auto* text = std::get_if<std::string>(&notebooks))
                return std::move(*text);
            loaded.notebooks = std::get<0>(std::move(notebooks));
            auto config = SyncConfig::load(config_file);
            if (!config)
                return sync::string(config.error());
            loaded.config = std::move(config).value();
            return loaded;
        },
        [](Wizard& w, Loaded loaded) {
            if (!loaded.account) {
                w.go(Step::Email);
                return;
            }
            // Has to run before the moves below, because still_restored reads the account and the
            // notebooks from loaded.
            std::erase_if(w.progress.restored,
                [&](const auto& entry) { return !still_restored(entry.first, entry.second, loaded); });
            w.account = std::move(loaded.account);
            w.remote_notebooks = std::move(loaded.notebooks);
            w.apply_profile(loaded.profile);
            // Unfinished work goes first: a local creation, then an upload, then a chosen folder
            // that lacks just the profile. With none of these, an empty account leads to Notebook,
            // while one with 2 notebooks stays at Restore.
            Step next = Step::Restore;
            if (w.progress.preparing_local)
                next = Step::Notebook;
            else if (w.progress.new_remote)
                next = Step::Restore;
            else if (w.progress.root)
                next = Step::Profile;
            else if (w.remote_notebooks.empty())
                next = Step::Notebook;
            w.progress.step = next;
            auto failed = w.checkpoint();
            w.error = failed;
            w.notify();
            if (failed)
                return;
            // Restore goes on by itself, and so does an interrupted creation. A plain Notebook
            // step waits for the user to enter a name.
            if (next == Step::Restore)
                w.next_sync();
            else if (next == Step::Notebook && w.progress.preparing_local)
                w.create_local(w.window ? w.window->get() : nullptr);
        });
}

// ----- Restoring and uploading.

void Wizard::next_sync()
{
    if (busy)
        return;
    if (!account) {
        load_online();
        return;
    }
    const Account signed_in = *account;
    const std::filesystem::path config = preferences_path.parent_path();
    if (config.empty())
        return;
    if (progress.new_remote) {
        upload();
        return;
    }
    // Forgets entries whose folder has vanished or whose notebook is not in the server's list. The
    // former are then found missing below and restored again.
    std::erase_if(progress.restored, [this](const auto& entry) {
        std::error_code unknown;
        return !std::filesystem::is_directory(entry.second, unknown)
            || std::none_of(remote_notebooks.begin(), remote_notebooks.end(),
                [&](const RemoteNotebook& notebook) { return notebook.id == entry.first; });
    });
    auto missing = std::find_if(remote_notebooks.begin(), remote_notebooks.end(),
        [this](const RemoteNotebook& notebook) { return !progress.restored.contains(notebook.id); });
    if (missing == remote_notebooks.end()) {
        finish();
        return;
    }
    if (!progress.parent) {
        error = std::string(locale::tr("Wybierz folder"));
        notify();
        return;
    }
    auto transfer = m_services.transfer;
    // notebook and parent are copied into the job, so it does not depend on an iterator into
    // remote_notebooks.
    work<std::filesystem::path>(
        [transfer, config, signed_in, notebook = *missing, parent = *progress.parent]() -> Answer<std::filesystem::path> {
            return transfer(config, signed_in, notebook, parent, std::nullopt);
        },
        [id = missing->id](Wizard& w, std::filesystem::path folder) {
            // Recorded and saved before the next transfer, so an interrupted run does not repeat
            // finished notebooks. If saving fails, the chain stops here.
            w.progress.restored[id] = std::move(folder);
            auto failed = w.checkpoint();
            w.error = failed;
            if (!failed)
                w.next_sync();
        });
}

// Creates a notebook on the server for the local root and ties the two together by a transfer. It
// relies on next_sync having checked that account and new_remote are set.
void Wizard::upload()
{
    if (!progress.root)
        return;
    std::filesystem::path last = *progress.root;
    // A path with a trailing separator has an empty last part: "/home/a/Notes/" becomes
    // "/home/a/Notes", which gives the name "Notes".
    if (!last.has_filename())
        last = last.parent_path();
    const std::string bytes = last.filename().string();
    // Invalid UTF-8 of the folder name is replaced for the server.
    const std::string name = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    auto create = m_services.api.create_notebook_with_id;
    auto transfer = m_services.transfer;
    work<std::filesystem::path>(
        [create, transfer, config = preferences_path.parent_path(), signed_in = *account, id = *progress.new_remote,
            name, root = *progress.root]() -> Answer<std::filesystem::path> {
            // The id comes from progress, so another attempt sends the same id and not a new one.
            auto made = create(signed_in, id, name);
            if (auto* text = std::get_if<std::string>(&made))
                return std::move(*text);
            const auto& notebook = std::get<RemoteNotebook>(made);
            // Stops before the transfer, so the folder is not tied to a notebook other than the
            // one asked for.
            if (notebook.id != id)
                return std::string(locale::tr("Serwer zwrócił inny zeszyt."));
            // The reverse of the call in next_sync: no location for a new folder, but the existing
            // root as the target.
            return transfer(config, signed_in, notebook, std::nullopt, root);
        },
        [](Wizard& w, std::filesystem::path) {
            // Cleared only after both calls have succeeded; until then next_sync leads back to the
            // upload.
            w.progress.new_remote.reset();
            w.progress.step = Step::Profile;
            auto failed = w.checkpoint();
            w.error = failed;
            w.notify();
            // A profile saved on the server before needs no first choice.
            if (!failed && w.profile && w.profile->revision != "0")
                w.finish();
        });
}

// Compares the current page with the one seen last and starts a transition from the old page when
// they differ. The first call just records the page, as there is nothing to slide away from.
void Wizard::notice_page(Instant now)
{
    const Shown page = current();
    if (shown && *shown != page)
        transition = Transition { *shown, now };
    shown = page;
}

// Reduces the wizard's state to the plain values that dots needs, so that function does not depend
// on the Wizard. The revision stays unset until a profile is loaded, which dots treats like
// revision "0".
DotFacts Wizard::dot_facts() const
{
    DotFacts f;
    f.step = progress.step;
    f.user = progress.user.has_value();
    f.root = progress.root.has_value();
    f.new_remote = progress.new_remote.has_value();
    f.account = account.has_value();
    f.server_notebooks = remote_notebooks.size();
    if (profile)
        f.profile_revision = profile->revision;
    return f;
}

} // namespace tavrik_desktop::workspace::onboarding

#include "tavrik_desktop/workspace/onboarding/moc_wizard.cpp"
