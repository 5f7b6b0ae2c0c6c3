// The open notebook's conflict resolutions, the rebase of a synchronised
// canvas, and the other operations on the editor's content.
#include "tavrik_core/session.h"

#include "session_detail.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_core/canvas/changes.h"
#include "tavrik_core/task_service.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_platform/file.h"
#include "tavrik_storage/recovery.h"

namespace tavrik_core {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_storage::OpenDocument;
using tavrik_storage::SaveError;
using tavrik_storage::SaveOutcome;

Result<std::pair<std::string, std::string>> NotebookSession::conflict_versions() const
{
    if (!m_editor)
        return make_error(ErrorKind::Other, std::string(NO_OPEN_DOCUMENT));
    std::string mine = m_editor->text;
    const auto file = TAVRIK_TRY(m_notebook.resolve_existing(m_editor->document.path()));
    std::string disk = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (!tavrik_common::unicode::valid_utf8(disk))
        return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return std::pair { std::move(mine), std::move(disk) };
}

CoreResult<SaveOutcome> NotebookSession::resolve_conflict(std::string_view expected, std::string chosen)
{
    settle_background_save();
    TAVRIK_CORE_TRY(require_writable());
    if (!m_editor)
        return SaveOutcome {};
    EditorSession& editor = *m_editor;
    // Should the disk have changed again, the user's text survives the
    // failed save in the draft.
    TAVRIK_CORE_TRY(tavrik_storage::recovery::checkpoint(m_notebook, editor.document.path(), editor.text));
    auto saved = editor.document.save_against_expected(m_notebook, chosen, expected);
    editor.document_changed();
    if (!saved) {
        // The chosen text was written and the document read it back; an
        // editor still holding the old text would later save it over the
        // resolution without a conflict.
        if (saved.error().kind() == SaveError::Kind::TasksNotCommitted)
            editor.take_document_text();
        return CoreError(std::move(saved).error());
    }
    editor.take_document_text();
    return *saved;
}

CoreResult<NotebookPath> NotebookSession::keep_both_conflict(std::string_view expected)
{
    settle_background_save();
    TAVRIK_CORE_TRY(require_writable());
    if (!m_editor)
        return CoreError(make_error(ErrorKind::Other, std::string(NO_OPEN_DOCUMENT)));
    NotebookPath copy = TAVRIK_CORE_TRY(
        tavrik_storage::keep_both(m_notebook, m_editor->document.path(), expected, m_editor->text));
    TAVRIK_CORE_TRY(reload_editor());
    TAVRIK_CORE_TRY(tavrik_storage::recovery::clear_draft(m_notebook, m_editor->document.path()));
    TAVRIK_CORE_TRY(refresh());
    return copy;
}

CoreResult<void> NotebookSession::rebase_synced_canvas()
{
    take_canvas_text();
    if (!m_writable || !m_editor || !m_editor->document.path().is_canvas() || !m_editor->dirty())
        return {};
    EditorSession& editor = *m_editor;
    OpenDocument fresh = TAVRIK_CORE_TRY(OpenDocument::read(m_notebook, editor.document.path()));
    if (fresh.text() == editor.document.text())
        return {};
    auto merged = TAVRIK_CORE_TRY(canvas::changes::rebase(editor.document.text(), editor.text, fresh.text()));
    if (!merged)
        return CoreError(SaveError::conflict(editor.document.path()));
    editor.document = std::move(fresh);
    editor.document_changed();
    editor.set_text(std::move(*merged));
    return {};
}

VoidResult NotebookSession::require_open_canvas() const
{
    TAVRIK_TRY(require_writable());
    if (!m_editor || !m_editor->document.path().is_canvas())
        return make_error(ErrorKind::Other, std::string(NO_OPEN_CANVAS));
    return {};
}

CoreResult<std::string> NotebookSession::update_canvas(const canvas::Board& board)
{
    TAVRIK_CORE_TRY(require_open_canvas());
    take_canvas_text();
    TAVRIK_CORE_TRY(canvas::Board::decode(m_editor->text));
    std::string text = TAVRIK_CORE_TRY(board.encode());
    m_editor->set_text(text);
    return text;
}

CoreResult<std::string> NotebookSession::update_canvas(const canvas::Board& board, std::string_view decoded_text)
{
    TAVRIK_CORE_TRY(require_open_canvas());
    // Decoding a large board costs more than encoding one; a text the
    // caller decoded a moment ago needs no second look. A text taken in now
    // is not the one the caller decoded (and `decoded_text` may have been
    // the caller's copy that the take replaced).
    const bool taken = canvas_text_pending();
    take_canvas_text();
    if (taken || m_editor->text != decoded_text)
        TAVRIK_CORE_TRY(canvas::Board::decode(m_editor->text));
    std::string text = TAVRIK_CORE_TRY(board.encode());
    m_editor->set_text(text);
    return text;
}

void NotebookSession::hand_over_canvas_text(std::function<std::optional<std::string>()> take)
{
    if (!require_open_canvas()) {
        m_canvas_text.reset();
        return;
    }
    m_canvas_text = CanvasText { m_editor->document.path(), std::move(take) };
}

void NotebookSession::take_canvas_text()
{
    if (!m_canvas_text)
        return;
    CanvasText pending = std::move(*m_canvas_text);
    m_canvas_text.reset();
    std::optional<std::string> text = pending.take();
    if (text && m_editor && m_editor->document.path() == pending.path)
        m_editor->set_text(std::move(*text));
}

std::optional<tavrik_document::Document> NotebookSession::ensure_current_document_ids()
{
    if (!m_editor || !m_editor->document.path().is_markdown())
        return std::nullopt;
    tavrik_document::Document document = tavrik_markdown::parse(m_editor->text);
    tavrik_markdown::assign_missing_ids(document);
    if (std::string serialized = tavrik_markdown::serialize(document); serialized != m_editor->text)
        m_editor->set_text(std::move(serialized));
    return document;
}

CoreResult<std::string> NotebookSession::create_canvas_task(std::string_view title)
{
    TAVRIK_CORE_TRY(require_open_canvas());
    return task_service::create_canvas_task(m_notebook, title);
}

} // namespace tavrik_core
