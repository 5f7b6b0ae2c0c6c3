// The first-run wizard: its state, the saving of each step to
// "onboarding.json", the primary action and the runner of its slow jobs.
// The workspace holds it (WizardSlot) and its window draws it while it is
// there (view/wizard_view.h). UI thread only; QtCore only.
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/clock.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/onboarding/progress.h"
#include "tavrik_desktop/workspace/onboarding/rules.h"
#include "tavrik_desktop/workspace/onboarding/services.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_sync/profile.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavrik_desktop::workspace {
class TextInput;
class Workspace;
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::onboarding {

class Wizard;

// A page as the frame draws it: the step and the uploading flag.
struct Shown {
    Step step = Step::Welcome;
    bool uploading = false;
    friend bool operator==(const Shown&, const Shown&) = default;
};
struct Transition {
    Shown from;
    Instant at;
};

// The whole seconds left until `at` from `now`, rounded up (0 once passed or
// without an instant): the Code page's resend countdown.
int seconds_until(const std::optional<Instant>& at, Instant now);
// `now` plus `seconds`, none when the sum overflows the clock (no limit).
std::optional<Instant> later(Instant now, std::uint64_t seconds);
// Whether a typed code, trimmed, is exactly eight ASCII digits.
bool well_formed_code(const QString& typed);

class Wizard final : public QObject {
    Q_OBJECT
public:
    // The wizard when one is due (rules.h, begin), resized to 880 × 560
    // with the size before recorded; none otherwise. `workspace` gives the
    // ports and is the owner. The slow work the saved progress asks for is
    // resumed after the current update.
    static WizardSlot start(const std::filesystem::path& preferences_path, bool first_run,
                            QPointer<Workspace> workspace, const preferences::Preferences& preferences,
                            Services services = real_services());
    ~Wizard() override;

    // Writes `progress`; the failure's text, nothing on success.
    std::optional<std::string> checkpoint();
    // Sets the step, saves it and shows the save's result; runs while busy too.
    void go(Step step);
    // go, then the focus to the step's input (Email, Notebook).
    void select_step(Step step);
    // Gives `input` the keyboard focus, now or once its page shows.
    void focus_on(TextInput& input);
    // The primary action of the current step; nothing while busy or during
    // a browser sign-in.
    void submit();
    // Gives the window back the size it had before the wizard.
    void restore_window();

    // ----- The sign-in steps.
    // Asks for a code for the typed address, or goes back to Code with the
    // pending one while another may not be asked for yet.
    void send_code();
    // Checks the typed code locally, then signs in with it.
    void verify();
    // Starts the browser sign-in; nothing while busy or while one runs.
    void sign_in_with_browser(SignInProvider provider);
    // Drops the running browser sign-in without a message.
    void cancel_browser_login();
    // Records the account and loads it (a new user starts a fresh progress).
    void signed_in(Account signed_in);
    // Reads the account, its profile and notebooks and the bindings in the
    // background, then prunes `restored` and chooses the next step.
    void load_online();
    // The next piece of the Restore step: the next notebook to download, the
    // upload of the new local one, or the end.
    void next_sync();

    // ----- The Notebook step.
    // The system folder picker on `window`, busy while it is open: with
    // `existing` the chosen folder becomes the notebook as it is (and the
    // step Profile), otherwise the place where the new notebook is made.
    // The choice is checkpointed; a cancel changes nothing.
    void pick_folder(bool existing, QWidget& window);
    // The "existing-folder" button: pick_folder with `existing`.
    void notebook_form(QWidget& window);
    // Checks the typed notebook name and makes (or finishes) the first
    // local notebook in the background; without a place yet it opens the
    // picker on `window` instead (nothing without a window).
    void create_local(QWidget* window);

    // ----- The Profile step.
    // A server profile into the working preferences and the name input;
    // unknown words give the initials avatar and the pink accent.
    void apply_profile(const tavrik_sync::profile::AccountProfile& profile);
    // Ends the step: `skip` drops the typed name (and the avatar choice),
    // otherwise the trimmed name is checked and taken; then finish().
    void finish_profile(bool skip);
    // Hands the notebook, its first note and the preferences over to the
    // workspace, records the end in "onboarding.json", gives the window its
    // size back and removes the wizard. A failed step stops it with its
    // text in `error`; what earlier steps did stays. Nothing without a root.
    void finish();

    // What a background job answers: a value for the apply step, or an error
    // text already passed through message().
    template<typename T>
    using Answer = std::variant<T, std::string>;
    // Runs one slow job: ignored while busy or during a browser sign-in;
    // otherwise busy until the answer is applied on the UI thread, and the
    // answer is dropped when the wizard is gone first. `job` runs off the UI
    // thread and must own copies of what it needs.
    template<typename T>
    void work(std::function<Answer<T>()> job, std::function<void(Wizard&, T)> apply)
    {
        run_job([job = std::move(job), apply = std::move(apply)]() -> JobResult {
            Answer<T> answer = job();
            if (auto* text = std::get_if<std::string>(&answer))
                return std::move(*text);
            return std::function<void(Wizard&)>(
                [apply, value = std::make_shared<T>(std::move(std::get<T>(answer)))](Wizard& w) {
                    apply(w, std::move(*value));
                });
        });
    }

    // The uploading flag of the current page.
    bool uploading() const { return progress.step == Step::Restore && progress.new_remote.has_value(); }
    Shown current() const { return { progress.step, uploading() }; }
    // The start of each render: a changed page starts a slide from the one
    // shown before; the first render never slides.
    void notice_page(Instant now);
    // The facts of the dot row.
    DotFacts dot_facts() const;
    Instant now() const { return m_ports.clock->now(); }
    // The ports of the owning window (copied at start).
    const WorkspacePorts& ports() const { return m_ports; }
    // Asks the view to refresh.
    void notify() { emit changed(); }

    // ----- State, as the wizard's pages read it.
    QPointer<Workspace> workspace;
    std::filesystem::path preferences_path;
    Progress progress;
    preferences::Preferences preferences;
    std::unique_ptr<TextInput> email_input;
    std::unique_ptr<TextInput> code_input;
    std::unique_ptr<TextInput> notebook_input;
    std::unique_ptr<TextInput> name_input;
    std::string email;
    std::optional<std::string> challenge_id;
    // The pending browser sign-in; deleting it stops it.
    std::unique_ptr<QObject> browser_login;
    // Opens an address in the system's browser, and the window a browser
    // sign-in brings back to the front; the frame sets both.
    std::function<bool(const QUrl&)> open_url;
    QPointer<QObject> sign_in_window;
    // The signed-in account and its notebooks on the server, in its order.
    std::optional<Account> account;
    std::vector<RemoteNotebook> remote_notebooks;
    std::optional<std::string> error;
    std::optional<Instant> resend_at;
    std::optional<Instant> expires_at;
    std::optional<Transition> transition;
    QSize window_size;
    std::optional<Shown> shown;
    // The server's profile last applied; none offline.
    std::optional<tavrik_sync::profile::AccountProfile> profile;
    // The window the wizard's pickers belong to; the frame sets it.
    std::optional<setup::WindowHandle> window;
    bool busy = false;
    // The input asked for the keyboard focus before its page was built; the
    // page that shows it gives it the focus and clears this.
    TextInput* focus_pending = nullptr;

signals:
    void changed();

private:
    using JobResult = std::variant<std::function<void(Wizard&)>, std::string>;
    Wizard(WorkspacePorts ports, Services services);
    void run_job(std::function<JobResult()> job);
    void enter_pressed(bool secondary);
    void defer(std::function<void()> action);
    // Re-renders every second while the code may still be typed.
    void tick();
    void upload();

    WorkspacePorts m_ports;
    Services m_services;
};

// The wizard's text of a failure: the sync client's sentence for it.
std::string message(const tavrik_common::Error& error);

} // namespace tavrik_desktop::workspace::onboarding
