#include "tavrik_desktop/modal/confirm.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace tavrik_desktop::modal {

namespace {

// The system's prompt: a warning message box, modal to its window only and
// opened without a nested event loop.
class SystemPrompter final : public Prompter {
public:
    void ask(QWidget* window, const Question& question, const QString& cancel,
             std::function<void(std::optional<int>)> answered) override
    {
        // Titled in the interface language, not with the program's name.
        auto* box = new QMessageBox(QMessageBox::Warning, qt(locale::tr("Potwierdź")), question.message,
            QMessageBox::NoButton, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // A window of its own takes the platform's palette for message
        // boxes; it is drawn in the theme's colours like its owner.
        box->setPalette(theme::style::application_palette(theme::kit()));
        box->setTextFormat(Qt::PlainText);
        if (question.detail)
            box->setInformativeText(*question.detail);
        QPushButton* cancel_button = box->addButton(cancel, QMessageBox::RejectRole);
        QPushButton* confirm_button = box->addButton(question.label, QMessageBox::AcceptRole);
        box->setEscapeButton(cancel_button);
        box->setDefaultButton(cancel_button);
        box->setWindowModality(Qt::WindowModal);

        // Called once: by the answer, or by the box going away without one.
        auto once = std::make_shared<std::function<void(std::optional<int>)>>(std::move(answered));
        auto finish = [once](std::optional<int> answer) {
            if (!*once)
                return;
            auto callback = std::move(*once);
            *once = nullptr;
            callback(answer);
        };
        QPointer<QPushButton> cancel_guard(cancel_button), confirm_guard(confirm_button);
        QObject::connect(box, &QMessageBox::finished, box, [box, finish, cancel_guard, confirm_guard](int) {
            QAbstractButton* clicked = box->clickedButton();
            if (clicked && clicked == confirm_guard.data())
                finish(1);
            else if (clicked && clicked == cancel_guard.data())
                finish(0);
            else
                finish(std::nullopt);
        });
        QObject::connect(box, &QObject::destroyed, [finish] { finish(std::nullopt); });
        box->open();
    }
};

// A window's own prompter rides on it as a property.
constexpr const char* PROMPTER_PROPERTY = "tavrik-prompter";

// The prompter of `window`: the nearest one installed on it or a window that
// owns it, else the system's.
std::shared_ptr<Prompter> prompter(const QWidget* window)
{
    for (const QWidget* at = window; at; at = at->parentWidget()) {
        const QVariant held = at->property(PROMPTER_PROPERTY);
        if (held.isValid())
            if (auto installed = held.value<std::shared_ptr<Prompter>>())
                return installed;
    }
    static const std::shared_ptr<Prompter> system = std::make_shared<SystemPrompter>();
    return system;
}

// The last component of a folder path (trailing separators and "."
// ignored), or the whole path when it ends in a root or "..". Names that are
// not UTF-8 are shown with replacement characters.
QString folder_name(const std::filesystem::path& folder)
{
    std::filesystem::path last;
    for (const auto& component : folder)
        if (!component.empty() && component != ".")
            last = component;
    bool named = !last.empty() && last != ".." && last != folder.root_directory() && last != folder.root_name();
    std::string shown = named ? last.string() : folder.string();
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

} // namespace

void set_prompter(QWidget& window, std::shared_ptr<Prompter> replacement)
{
    window.setProperty(PROMPTER_PROPERTY, replacement ? QVariant::fromValue(std::move(replacement)) : QVariant());
}

namespace detail {

void confirm(QWidget* window, QObject* context, const Question& question, std::function<void(QWidget* window)> action)
{
    QWidget* own = window ? window->window() : nullptr;
    if (!own || is_open(own))
        return;
    Confirmations::get().insert(own);
    QPointer<QWidget> weak_window(own);
    QPointer<QObject> weak_context(context);
    // Hold the prompter for the call: a test may replace it from the answer.
    std::shared_ptr<Prompter> current = prompter(own);
    current->ask(own, question, qt(locale::tr("Anuluj")),
                 [weak_window, weak_context, action = std::move(action)](std::optional<int> answer) {
                     if (auto* confirmations = Confirmations::existing())
                         confirmations->remove(weak_window.data());
                     if (answer != 1 || !weak_window || !weak_context || !action)
                         return;
                     action(weak_window.data());
                 });
}

} // namespace detail

namespace prompts {

Question task_section_removal(std::size_t count)
{
    return {
        qt(locale::tr("Usunąć zadania z tej sekcji ({count})?")).replace(QStringLiteral("{count}"), QString::number(count)),
        qt(locale::tr("Usunięcie zadania obejmuje jego podzadania.")),
        qt(locale::tr("Usuń wszystkie")),
    };
}

Question trash_notebook(const std::filesystem::path& folder)
{
    std::string shown = folder.string();
    return {
        qt(locale::tr("Przenieść zeszyt „{name}” do Kosza?")).replace(QStringLiteral("{name}"), folder_name(folder)),
        qt(locale::tr("Do Kosza trafią też dokumenty i załączniki z tego zeszytu.")) + QStringLiteral("\n\n")
            + QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())),
        qt(locale::tr("Przenieś do Kosza")),
    };
}

Question task_removal(const QString& title)
{
    return {
        qt(locale::tr("Usunąć „{title}” z dokumentu?")).replace(QStringLiteral("{title}"), title),
        std::nullopt,
        qt(locale::tr("Usuń zadanie")),
    };
}

Question purge_item()
{
    return {
        qt(locale::tr("Trwale usunąć ten element?")),
        qt(locale::tr("Tej operacji nie można cofnąć.")),
        qt(locale::tr("Usuń")),
    };
}

Question purge_all()
{
    return {
        qt(locale::tr("Usunąć wszystko z Kosza?")),
        qt(locale::tr("Tej operacji nie można cofnąć.")),
        qt(locale::tr("Usuń")),
    };
}

Question move_to_trash(const QString& name)
{
    return {
        qt(locale::tr("Przenieść „{name}” do Kosza?")).replace(QStringLiteral("{name}"), name),
        std::nullopt,
        qt(locale::tr("Przenieś do Kosza")),
    };
}

Question reset()
{
    return {
        qt(locale::tr("Zresetować Tavrik?")),
        qt(locale::tr("Usuniemy lokalne ustawienia, przypięcia, zapisane filtry i listę otwartych zeszytów. Pliki "
                        "zeszytów i konto synchronizacji zostaną zachowane. Tavrik uruchomi się ponownie.")),
        qt(locale::tr("Resetuj")),
    };
}

} // namespace prompts

} // namespace tavrik_desktop::modal
