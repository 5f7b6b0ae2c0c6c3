#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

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
            self->m_operations.create_local(*self);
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
    // The sign-in, notebook and profile steps land with their own pages.
    case Submit::SendCode:
    case Submit::Verify:
    case Submit::LoadOnline:
    case Submit::CreateLocal:
    case Submit::NextSync:
    case Submit::FinishProfile:
    case Submit::Nothing:
        return;
    }
}

void Wizard::restore_window()
{
    m_ports.resize_window(window_size);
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
