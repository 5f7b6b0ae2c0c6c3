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
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_sync/profile.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>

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

// The slow operations of the later steps; each does nothing until its step
// is built. The wizard calls them on the UI thread.
struct Operations {
    std::function<void(Wizard&)> load_online = [](Wizard&) {};
    // The upload of the new local notebook of a signed-in user.
    std::function<void(Wizard&)> next_sync = [](Wizard&) {};
};

class Wizard final : public QObject {
    Q_OBJECT
public:
    // The wizard when one is due (rules.h, begin), resized to 880 × 560
    // with the size before recorded; none otherwise. `workspace` gives the
    // ports and is the owner. The slow work the saved progress asks for is
    // resumed after the current update.
    static WizardSlot start(const std::filesystem::path& preferences_path, bool first_run,
                            QPointer<Workspace> workspace, const preferences::Preferences& preferences,
                            Operations operations = {});
    ~Wizard() override;

    // Writes `progress`; the failure's text, nothing on success.
    std::optional<std::string> checkpoint();
    // Sets the step, saves it and shows the save's result; runs while busy too.
    void go(Step step);
    // go, then the focus to the step's input (Email, Notebook).
    void select_step(Step step);
    // The primary action of the current step; nothing while busy or during
    // a browser sign-in.
    void submit();
    // Gives the window back the size it had before the wizard.
    void restore_window();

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
        run_job([job = std::move(job), apply = std::move(apply)]() -> Outcome {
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

signals:
    void changed();

private:
    using Outcome = std::variant<std::function<void(Wizard&)>, std::string>;
    Wizard(WorkspacePorts ports, Operations operations);
    void run_job(std::function<Outcome()> job);
    void enter_pressed(bool secondary);
    void defer(std::function<void()> action);

    WorkspacePorts m_ports;
    Operations m_operations;
};

// The wizard's text of a failure: until the sync client's mapping lands,
// the error's own text.
std::string message(const tavrik_common::Error& error);

} // namespace tavrik_desktop::workspace::onboarding
