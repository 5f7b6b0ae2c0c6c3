/*
 * Makes or reopens the first notebook, fills its two starter documents and moves the wizard's
 * progress on. Control runs from prepare_notebook, which settles on one session, through two
 * write_starter calls that share it, to a last save of the progress. A fresh run saves the
 * progress twice: once when the folder exists but has no document yet, and once at the end. A run
 * cut short between the two therefore finds root, first_note and preparing_local in the file and
 * takes the reopening branch.
 */
#include "tavrik_desktop/workspace/onboarding/local/prepare.h"

#include "tavrik_core/session.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_notebook/notebook.h"

#include <QtCore/QUuid>

#include <algorithm>
#include <system_error>

namespace tavrik_desktop::workspace::onboarding::local {

namespace {

using tavrik_core::FileOperation;
using tavrik_core::NotebookSession;
using tavrik_core::Selection;
using tavrik_notebook::Notebook;
using tavrik_notebook::path::NotebookPath;

// The link's target is the percent-encoded file name that starter_documents gives the task list;
// rename one and the other must follow.
constexpr std::string_view POLISH_NOTE
    = "# Spokojna sobota\n"
      "\n"
      "Dzień na kawę, dobrą książkę i popołudnie na świeżym powietrzu. Poniżej kilka pomysłów na weekend.\n"
      "\n"
      "## Co zabrać do parku\n"
      "\n"
      "- Termos z kawą\n"
      "- Książka z szafki nocnej\n"
      "- Koc do siedzenia\n"
      "\n"
      "[Otwórz listę na weekend](Plany%20na%20weekend.md)\n";

constexpr std::string_view ENGLISH_NOTE
    = "# A calm Saturday\n"
      "\n"
      "A day for coffee, a good book and an afternoon outdoors. Here are a few ideas for the weekend.\n"
      "\n"
      "## What to take to the park\n"
      "\n"
      "- A thermos of coffee\n"
      "- The book from the bedside table\n"
      "- A blanket to sit on\n"
      "\n"
      "[Open the weekend list](Weekend%20plans.md)\n";

// The marker line and its line feed, one more line feed, the three tasks.
constexpr std::string_view POLISH_TASKS
    = "<!-- tavrik:task-list {\"v\":1} -->\n"
      "\n"
      "- [ ] Spakować koc piknikowy\n"
      "- [ ] Wybrać trasę spaceru\n"
      "- [x] Wybrać książkę\n";

constexpr std::string_view ENGLISH_TASKS
    = "<!-- tavrik:task-list {\"v\":1} -->\n"
      "\n"
      "- [ ] Pack the picnic blanket\n"
      "- [ ] Pick a walking route\n"
      "- [x] Choose a book\n";

// An edit that moves or alters the opening marker line fails the build here instead of yielding a
// plain document at run time.
static_assert(POLISH_TASKS.starts_with(tavrik_markdown::task_list::MARKER_LINE));
static_assert(ENGLISH_TASKS.starts_with(tavrik_markdown::task_list::MARKER_LINE));

std::string new_remote_id()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// Writes one starter document unless it is there with text.
std::optional<std::string> write_starter(NotebookSession& session, const NotebookPath& path, std::string_view text)
{
    const auto& entries = session.snapshot().entries;
    const bool listed = std::any_of(entries.begin(), entries.end(),
        [&](const tavrik_notebook::Entry& entry) { return entry.path == path; });
    // Creating a document and saving its text are separate steps, so an interrupted run can leave
    // it listed but empty. Only an unlisted path is created.
    if (listed) {
        if (auto opened = session.navigate(Selection::Document { path }); !opened)
            return opened.error().message();
        // Text from an earlier attempt or from the user ends the work as a success. With no editor
        // open, control falls through to the check below, which reports it.
        if (session.editor() && !session.editor()->text.empty())
            return std::nullopt;
    } else {
        auto made = session.apply(FileOperation::NewDocument { NotebookPath(), path.text() });
        if (!made)
            return made.error().message();
    }
    // The text goes only into the document just opened.
    const NotebookPath* open = session.selection().document();
    if (!session.editor() || !open || *open != path)
        return std::string("The starter document did not open: ") + path.as_path().string();
    session.update_editor_text(std::string(text));
    // Stands between the update and the save so that the identifiers are given to the new text and
    // reach the disk with it.
    session.ensure_current_document_ids();
    if (auto saved = session.save_editor(); !saved)
        return saved.error().message();
    return std::nullopt;
}

} // namespace

std::array<StarterDocument, 2> starter_documents(StarterLanguage language)
{
    if (language == StarterLanguage::English)
        return { StarterDocument { "First note.md", ENGLISH_NOTE }, StarterDocument { "Weekend plans.md", ENGLISH_TASKS } };
    return { StarterDocument { "Pierwsza notatka.md", POLISH_NOTE },
        StarterDocument { "Plany na weekend.md", POLISH_TASKS } };
}

// `parent`, `name` and `first_note` count only while `progress` has no root; on a resume the
// recorded values hold. `progress` is the function's own copy, so after a failure the file can be
// ahead of what the caller holds.
Prepared prepare_notebook(const std::filesystem::path& progress_file, Progress progress,
                          const std::filesystem::path& parent, std::string_view name, std::string_view first_note)
{
    std::optional<NotebookSession> session;
    if (!progress.root) {
        std::error_code failed;
        std::filesystem::create_directories(parent, failed);
        if (failed)
            return message(tavrik_common::Error::from_errno(failed.value()));
        auto made = Notebook::create_named(parent, name);
        if (!made)
            return message(made.error());
        auto opened = NotebookSession::from_notebook(std::move(made).value());
        if (!opened)
            return message(opened.error());
        session.emplace(std::move(opened).value());
        progress.root = session->notebook().root();
        progress.first_note = std::string(first_note);
        progress.preparing_local = true;
        // Without this save a retry would have no root, would call create_named again and would
        // fail on the folder the first attempt made.
        if (auto saved = save_progress(progress_file, progress); !saved)
            return message(saved.error());
    } else {
        auto reopened = Notebook::open(*progress.root);
        if (!reopened) {
            if (reopened.error().kind == tavrik_common::ErrorKind::NotFound)
                return RootMissing { message(reopened.error()) };
            return message(reopened.error());
        }
        auto opened = NotebookSession::from_notebook(std::move(reopened).value());
        if (!opened)
            return message(opened.error());
        session.emplace(std::move(opened).value());
    }

    // Only a resumed progress can fail here, since the first branch has just set the name.
    if (!progress.first_note)
        return std::string(locale::tr("Brak nazwy notatki."));
    auto note = NotebookPath::make(std::string_view(*progress.first_note));
    if (!note)
        return note.error().message;

    if (progress.preparing_local) {
        const auto documents = starter_documents(progress.starter_language.value_or(StarterLanguage::Polish));
        // The note's file name comes from the progress and only its text from the table, while the
        // task list takes both from the table.
        if (auto failed = write_starter(*session, *note, documents[0].text))
            return *failed;
        auto list = NotebookPath::make(documents[1].name);
        if (!list)
            return list.error().message;
        if (auto failed = write_starter(*session, *list, documents[1].text))
            return *failed;
    }

    // Cleared in memory only until the save below, so a failure before that leaves the flag set in
    // the file and the next run checks both documents again.
    progress.preparing_local = false;
    if (!progress.user) {
        progress.step = Step::Profile;
    } else {
        // An id already recorded is kept, so a repeated run goes on with the same server notebook.
        if (!progress.new_remote)
            progress.new_remote = new_remote_id();
        progress.step = Step::Restore;
    }
    if (auto saved = save_progress(progress_file, progress); !saved)
        return message(saved.error());
    return progress;
}

} // namespace tavrik_desktop::workspace::onboarding::local
