/*
 * Carries out what the document tools and the note page ask for: dialogs, links, covers and task
 * selection. An action started inside a modal window goes through close_then_on, so that it runs
 * on the owner window once the modal one has closed. Work that ends later holds QPointers and
 * copies of the notebook root and note path, and checks what is open again before it acts. Cover
 * changes and task selection first pass with_web_snapshot. Failures meant for the user are put in
 * workspace.error, followed by notify().
 */
#include "tavrik_desktop/workspace/document_tools/document_tools.h"

#include "tavrik_core/images.h"
#include "tavrik_core/links/links.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/document_tools/backlink_list.h"
#include "tavrik_desktop/workspace/document_tools/link_picker.h"
#include "tavrik_desktop/workspace/document_tasks.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/web_editor/images.h"
#include "tavrik_desktop/workspace/web_editor/links.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <nlohmann/json.hpp>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <cmath>

namespace tavrik_desktop::workspace::document_tools {

namespace fs = std::filesystem;
namespace button = components::button;

namespace {

QString tr(std::string_view polish)
{
    return qt(locale::tr(polish));
}

// The open document of the open notebook, or null.
const NotebookPath* open_document(const Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return nullptr;
    // Points into the session's editor, so it holds only while that note stays open. Code that
    // runs later captures a copy of the path and calls this again. A non-null answer also proves
    // that workspace.session is set, which the callers rely on.
    return &workspace.session->editor()->document.path();
}

// Runs `action` on the owner's workspace once the modal window of `from`
// has closed; nothing when the workspace or the owner has gone.
void close_then_on(Workspace& workspace, QWidget* from, std::function<void(Workspace&, QWidget&)> action)
{
    // Closing may finish after this call has returned, so the workspace is held weakly and looked
    // up again. `target` is the owner window, null when it has gone.
    QPointer<Workspace> weak(&workspace);
    modal::close_then(from, [weak, action = std::move(action)](QWidget* target) {
        if (weak && target)
            action(*weak, *target);
    });
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(4, 6, 0, 2);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; font-weight: 600; }")
                             .arg(theme::to_qcolor(theme::kit().colours.muted_foreground).name(QColor::HexArgb)));
    return label;
}

QPushButton* tool_button(const components::ElementId& id, const std::string& label, int indent, QWidget* parent)
{
    QPushButton* row = button::secondary(id, button_label(label), false, parent);
    row->setFixedHeight(30);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Left-aligned like a list, the indent on the padding.
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: %1px; }").arg(12 + indent));
    return row;
}

// The popover's stack: captured once, never refreshed while it shows.
QWidget* tools_content(Workspace& workspace, QWidget* window, bool has_cover,
    const std::vector<web_editor::Heading>& headings, const std::vector<NotebookPath>& backlinks)
{
    QPointer<Workspace> weak(&workspace);
    auto* stack = new QWidget(window);
    stack->setObjectName(QStringLiteral("document-tools"));
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    QPushButton* cover = tool_button("choose-cover",
        std::string(locale::tr(has_cover ? "Zmień okładkę" : "Dodaj okładkę")), 0, stack);
    // `stack` is the context object, so the connection ends with the popover. The bare button
    // pointer is sound here, as the slot runs only on that button's own signal.
    QObject::connect(cover, &QPushButton::clicked, stack, [weak, cover] {
        // The inner action captures nothing: it is handed the workspace and the owner window when
        // it runs, by which time the popover and this button may be gone.
        if (weak)
            close_then_on(*weak, cover, [](Workspace& w, QWidget& target) { choose_web_cover(w, target); });
    });
    layout->addWidget(cover);
    if (has_cover) {
        QPushButton* remove = tool_button("remove-cover", std::string(locale::tr("Usuń okładkę")), 0, stack);
        QObject::connect(remove, &QPushButton::clicked, stack, [weak, remove] {
            // An empty image stands for removal in change_web_cover.
            if (weak)
                close_then_on(*weak, remove,
                [](Workspace& w, QWidget& target) { change_web_cover(w, std::nullopt, target); });
        });
        layout->addWidget(remove);
    }
    QPushButton* link = tool_button("insert-note-link", std::string(locale::tr("Wstaw link do dokumentu")), 0, stack);
    QObject::connect(link, &QPushButton::clicked, stack, [weak, link] {
        if (weak)
            close_then_on(*weak, link, [](Workspace& w, QWidget& target) { pick_web_note_link(w, target); });
    });
    layout->addWidget(link);

    if (!headings.empty()) {
        layout->addWidget(caption(tr("Nagłówki"), stack));
        for (const ToolRow& row : heading_rows(headings)) {
            QPushButton* heading = tool_button({ row.id, row.number }, row.label, row.indent, stack);
            // The only variable part is a number, so the script needs no quoting.
            const std::string script = "window.tavrikEditor.scrollToHeading(" + std::to_string(row.number) + ");";
            QObject::connect(heading, &QPushButton::clicked, stack, [weak, heading, script] {
                if (weak)
                    run_after_close(*weak, script, *heading);
            });
            layout->addWidget(heading);
        }
    }
    if (!backlinks.empty()) {
        layout->addWidget(caption(tr("Dokumenty linkujące tutaj"), stack));
        auto* list = new BacklinkList(backlinks, stack);
        // Set after construction; BacklinkList ignores clicks until it has a callback.
        list->open = [weak, list](const NotebookPath& path) {
            if (!weak)
                return;
            // `path` refers into the list's model, which goes with the popover, so the action
            // takes a copy of it.
            close_then_on(*weak, list, [path](Workspace& w, QWidget&) {
                navigation::navigate_from_ui(w, Selection::Document { path });
            });
        };
        layout->addWidget(list);
    }
    // Takes up spare height, so that the rows stay together at the top.
    layout->addStretch(1);
    return stack;
}

} // namespace

void run_after_close(Workspace& workspace, std::string script, QWidget& window)
{
    close_then_on(workspace, &window, [script = std::move(script)](Workspace& w, QWidget&) {
        // The page is looked up after the closing, not before, since it may have been replaced or
        // removed meanwhile.
        if (web_editor::WebEditor* page = web_editor::note_page(w))
            page->evaluate(script);
    });
}

void pick_web_note_link(Workspace& workspace, QWidget& window)
{
    if (workspace.pages.mode == preferences::EditorMode::Markdown || modal::is_open(&window))
        return;
    const NotebookPath* open = open_document(workspace);
    if (!open)
        return;
    std::vector<NotebookPath> candidates;
    // Folders and the open note itself are left out; the rest keep the snapshot's order, which is
    // the order the picker shows.
    for (const auto& entry : workspace.session->snapshot().entries)
        if (!entry.is_folder && entry.path != *open)
            candidates.push_back(entry.path);
    modal::Options options;
    options.title = tr("Link do dokumentu");
    // Must come before the vector is moved into the picker below. Three candidates give 96 + 3 *
    // 48 = 240 px of height.
    options.size = link_picker_size(candidates.size());
    options.bare = true;
    options.compact = true;
    NotebookPath document = *open;
    // The builder captures the locals by reference and moves from them, so it must run once and
    // before open_view returns.
    modal::open_view(&window, std::move(options), [&](QWidget* modal_window) {
        auto* picker = new LinkPicker(workspace, std::move(document), std::move(candidates), modal_window);
        picker->setContentsMargins(12, 12, 12, 12);
        // The field takes the keys once the window exists and has shown.
        QPointer<QLineEdit> field(picker->query);
        // The picker is the timer's context, so a picker closed at once cancels the call; the
        // guarded pointer covers the field.
        QTimer::singleShot(0, picker, [field] {
            if (field)
                field->setFocus(Qt::OtherFocusReason);
        });
        return picker;
    });
}

void insert_dropped_document_link(Workspace& workspace, const fs::path& root, const NotebookPath& path,
    const QPoint& window_point, std::optional<int> source_position, QWidget& window)
{
    const NotebookPath* open = open_document(workspace);
    if (!open || !workspace.session->writable() || workspace.sync_running || modal::blocks_owner(&window))
        return;
    const fs::path& open_root = workspace.session->notebook().root();
    // Both roots are passed, because the dropped document may come from another notebook than the
    // open one. Without an address the drop does nothing.
    const auto href = web_editor::dropped_document_href(open_root, *open, root, path);
    if (!href)
        return;
    const std::string title = note_title(path);
    // The plain editor takes only this Markdown form; the page gets it along with the title and
    // the address.
    const std::string markdown = web_editor::markdown_document_link(title, *href);

    web_editor::WebEditor* page = web_editor::note_page(workspace);
    // The plain editor takes the drop when there is no page or when the fallback is in force, even
    // if a page exists.
    if (!page || workspace.pages.markdown_fallback) {
        if (!workspace.pages.markdown)
            return;
        QString text = workspace.pages.markdown->text();
        // The position is held within the text: 25 in a text of 10 characters becomes 10. Without
        // a position the link goes to the end.
        const qsizetype at = source_position ? std::clamp<qsizetype>(*source_position, 0, text.size()) : text.size();
        text.insert(at, qt(markdown));
        workspace.pages.markdown->set_text(text);
        workspace.pages.markdown->focus();
        workspace.notify();
        return;
    }
    // The page may still hold a note other than the open one, and a link written there would land
    // in the wrong document. The roots are compared in normal form, so that "a/./b" equals "a/b".
    const bool shows_open = page->document
        && page->document->first.lexically_normal() == open_root.lexically_normal()
        && page->document->second == open->as_path();
    // The drop is let go without an error while the page is not ready, has a snapshot pending,
    // shows another note or has no place in the window yet.
    if (!page->ready || page->pending_snapshot || !shows_open || !page->placed_bounds)
        return;
    // From window to page coordinates: a drop at x = 500 on a page placed at 260.4 is 239.6 from
    // its edge, rounded to 240.
    const auto x = std::lround(window_point.x() - page->placed_bounds->x);
    const auto y = std::lround(window_point.y() - page->placed_bounds->y);
    // Written as a JSON array and spread into the call, so that quotes and backslashes in a title
    // or address come out escaped in the script.
    const nlohmann::json arguments = nlohmann::json::array({ page->generation, title, *href, markdown, x, y });
    const std::string script = "window.tavrikEditor.insertDroppedNoteLink(..." + arguments.dump() + ");";
    // A missing web view counts as a refusal, too.
    if (!page->webview || !page->webview->evaluate(script))
        workspace.error = std::string(EVALUATION_REFUSED);
    workspace.notify();
}

void open_linked_notebook_document(Workspace& workspace, const QUrl& address, QWidget&)
{
    std::optional<std::pair<fs::path, NotebookPath>> best;
    std::size_t best_rank = 0;
    for (const fs::path& root : sidebar_roots(workspace)) {
        // With nested notebooks one address can lie under several roots, so every root is tried
        // rather than stopping at the first.
        auto path = web_editor::linked_document_path(root, address);
        if (!path)
            continue;
        const tavrik_notebook::Snapshot* tree = sidebar_snapshot(workspace, root);
        if (!tree)
            continue;
        // The address must name a document in the tree; a folder of the same path does not count.
        const bool listed = std::any_of(tree->entries.begin(), tree->entries.end(),
            [&](const tavrik_notebook::Entry& entry) { return !entry.is_folder && entry.path == *path; });
        if (!listed)
            continue;
        // Depth is the number of path components: "/home/notes" counts 3 with the root directory,
        // "/home/notes/work" 4, so the inner notebook wins.
        const auto rank = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
        // The later of equal depth wins.
        if (!best || rank >= best_rank) {
            best = std::make_pair(root, std::move(*path));
            best_rank = rank;
        }
    }
    if (best)
        open_sidebar_note(workspace, best->first, best->second);
}

namespace {

// The popover, once the backlinks are listed.
void show_document_tools(Workspace& workspace, QWidget& window, const QRectF& anchor,
    const std::vector<web_editor::Heading>& headings, bool has_cover, const std::vector<NotebookPath>& backlinks)
{
    modal::Options options;
    options.title = tr("Narzędzia dokumentu");
    // Counted from the same lists that fill the popover. Two headings, no backlinks and a cover
    // give 122 + 30 + 3 * 34 = 254 px of height.
    options.size = document_tools_size(headings.size(), backlinks.size(), has_cover);
    options.anchor = anchor;
    // Captures by reference, so the content has to be built before open returns; tools_content
    // copies what its buttons need later.
    modal::open(&window, std::move(options), [&](QWidget* modal_window) {
        return tools_content(workspace, modal_window, has_cover, headings, backlinks);
    });
}

} // namespace

void open_document_tools(Workspace& workspace, QWidget& window, const QRectF& anchor)
{
    const NotebookPath* open = open_document(workspace);
    web_editor::WebEditor* page = web_editor::note_page(workspace);
    if (!open || !page)
        return;
    // A copy from the moment of the click; the popover shows these headings even if the page's
    // outline changes while the backlinks are listed.
    std::vector<web_editor::Heading> headings = page->outline;
    const bool has_cover = tavrik_core::images::cover(workspace.session->editor()->text).has_value();
    // Listing the backlinks reads every note: it runs on the background
    // executor over a copy of the notebook, and the popover opens with its
    // answer, unless the window has moved to another note or notebook by
    // then (a newer click lists again).
    auto scope = tavrik_core::task_service::listing_scope(*workspace.session);
    // Copied out before `scope` is moved into the job, and compared with the open notebook's root
    // at the end.
    const fs::path root = scope.notebook.root();
    const NotebookPath document = *open;
    QPointer<Workspace> weak(&workspace);
    QPointer<QWidget> on(&window);
    // The job itself works on its copies alone; the workspace and the window are touched only in
    // the function it returns. It is mutable so that the headings can be moved on into that
    // function.
    workspace.ports().run_in_background(
        [weak, on, anchor, root, document, scope = std::move(scope), headings = std::move(headings), has_cover]() mutable
        -> std::function<void()> {
            // A session limited to one document has no backlinks.
            std::optional<std::string> failed;
            std::vector<NotebookPath> backlinks;
            // Skipping the listing leaves an empty vector and no error, so the popover still
            // opens, just without its backlinks section.
            if (!scope.single_document) {
                auto listed = tavrik_core::links::backlinks(scope.notebook, document);
                if (listed)
                    backlinks = backlink_paths(listed.value());
                else
                    failed = listed.error().message;
            }
            return [weak, on, anchor, root, document, headings = std::move(headings), has_cover,
                       backlinks = std::move(backlinks), failed = std::move(failed)] {
                if (!weak || !on)
                    return;
                Workspace& w = *weak;
                // The open note is looked up afresh. The null test has to come first, since it is
                // what makes the use of w.session in the same condition valid.
                const NotebookPath* now = open_document(w);
                if (!now || *now != document || !web_editor::note_page(w)
                    || w.session->notebook().root().lexically_normal() != root.lexically_normal())
                    return;
                if (failed) {
                    w.error = *failed;
                    w.notify();
                    return;
                }
                show_document_tools(w, *on, anchor, headings, has_cover, backlinks);
            };
        });
}

void choose_web_cover(Workspace& workspace, QWidget& window)
{
    const NotebookPath* open = open_document(workspace);
    if (!open || !workspace.session->writable())
        return;
    // Root, note and compression are copied now, because the user may switch notes or change the
    // preferences while the file picker is open.
    const fs::path root = workspace.session->notebook().root();
    const NotebookPath document = *open;
    const auto compression = workspace.preferences.image_compression;
    QPointer<QWidget> on(&window);
    auto pick = [on, root](std::function<void(std::vector<fs::path>)> answer) {
        // With the window gone the answer is never called, so nothing is stored.
        if (!on)
            return;
        setup::PathRequest request;
        request.kind = setup::PathRequest::Kind::Files;
        request.prompt = tr("Wybierz obraz okładki");
        request.start = root;
        request.filter = setup::image_filter();
        setup::path_picker().ask(*on, request, [answer = std::move(answer)](setup::PathAnswer reply) {
            // A reply that holds no paths is passed on as an empty vector.
            auto* paths = std::get_if<setup::PathAnswer::Paths>(&reply.value);
            answer(paths ? std::move(paths->paths) : std::vector<fs::path> {});
        });
    };
    // Captures only copies, with no reference to the workspace, which lets it run off the UI
    // thread.
    auto store = [root, compression](const fs::path& picked) {
        return web_editor::store_cover_file(picked, root, compression);
    };
    auto done = [root, document, on](Workspace& w, web_editor::CoverResult stored) {
        // Another notebook or note by now: the picture stays in the images
        // folder and no note changes.
        const NotebookPath* now = open_document(w);
        // Same check as for the backlinks: path and normalised root must both match, as two
        // notebooks can hold notes of the same relative path.
        if (!now || *now != document || w.session->notebook().root().lexically_normal() != root.lexically_normal())
            return;
        if (!stored) {
            w.error = stored.error().message;
            w.notify();
            return;
        }
        // Only the file name is passed on: a result of ".tavrik/images/a.png" becomes "a.png".
        const std::string name = fs::path(stored.value()).filename().string();
        // When the window has closed meanwhile, the note keeps the cover it had.
        if (on)
            change_web_cover(w, name, *on);
    };
    web_editor::choose_cover(workspace, std::move(pick), std::move(store), std::move(done));
}

void change_web_cover(Workspace& workspace, const std::optional<std::string>& image, QWidget&)
{
    if (workspace.sync_running)
        return;
    // `image` is captured by value, since the action may run after the caller's string has gone.
    with_web_snapshot(workspace, [image](Workspace& w) {
        // Checked again here, because the note may have been closed before the snapshot came.
        if (!open_document(w))
            return;
        // The view points into the captured copy, which lives for the whole call. An empty
        // optional removes the cover.
        auto changed = tavrik_core::images::set_cover(w.session->editor()->text,
            image ? std::optional<std::string_view>(*image) : std::nullopt);
        // On a failure the text is neither replaced nor saved.
        if (!changed) {
            w.error = changed.error().message;
            w.notify();
            return;
        }
        // The editor's text is replaced before save, so that the new cover is part of what gets
        // saved; notify comes last and shows the result.
        w.session->update_editor_text(std::move(changed.value()));
        save(w);
        w.notify();
    });
}

void open_web_task(Workspace& workspace, const std::optional<std::string>& id, const std::optional<std::string>& title,
    QWidget&)
{
    if (workspace.sync_running)
        return;
    // Both optionals are copied into the action, as the caller's may be gone when it runs. The
    // session is tested again in each of the two later steps, since it may end before either.
    with_web_snapshot(workspace, [id, title](Workspace& w) {
        if (!w.session)
            return;
        // A long note's tasks are listed off the UI thread; the task is
        // selected when they come, unless another was asked or the note was
        // left meanwhile.
        with_open_document_tasks(w, "open-task",
            [id, title](Workspace& listed, const std::vector<TaskReference>& tasks, ListedTasks) {
                if (!listed.session)
                    return;
                // end() stands for "not found" through both searches, which lets the second one
                // start where the first failed.
                auto chosen = tasks.end();
                if (id)
                    chosen = std::find_if(tasks.begin(), tasks.end(), [&](const auto& task) { return task.id == *id; });
                // The title is tried when no id was given and also when the id matches no listed
                // task. Of several tasks with the same title the first in the list is taken.
                if (chosen == tasks.end() && title)
                    chosen = std::find_if(
                        tasks.begin(), tasks.end(), [&](const auto& task) { return task.title == *title; });
                // When neither search finds a task, the selection stays as it is and no error is
                // shown.
                if (chosen != tasks.end())
                    select_task(listed, *chosen);
            });
    });
}

} // namespace tavrik_desktop::workspace::document_tools
