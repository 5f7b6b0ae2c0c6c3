// The notebook fixture of the tests of file operations and conflicts: a
// real notebook folder, sessions on it, and the checks the cases share.
#pragma once

#include "notebook_folder.h"

#include "tavrik_core/session.h"
#include "tavrik_storage/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace session_test {

namespace fs = std::filesystem;
using namespace tavrik_core;
using tavrik_common::ErrorKind;
using tavrik_storage::SaveError;

// The literal must be a valid path: make can fail, and expect takes the value out on the promise
// that it did not.
inline NotebookPath at(const char* text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

inline Selection note(const char* path)
{
    return Selection::Document { at(path) };
}

inline Selection folder(const char* path)
{
    return Selection::Folder { at(path) };
}

// The tree as "Folder/" and "Folder\Note.md" lines, for readable comparisons.
inline std::vector<std::string> listing(const Snapshot& snapshot)
{
    std::vector<std::string> lines;
    for (const auto& entry : snapshot.entries)
        lines.push_back(entry.path.text() + (entry.is_folder ? "/" : ""));
    return lines;
}

// A session without an editor gives a placeholder text, so a comparison prints a readable mismatch
// and no empty editor is dereferenced.
inline std::string editor_text(const NotebookSession& session)
{
    return session.editor() ? session.editor()->text : "<no editor>";
}

inline std::string editor_path(const NotebookSession& session)
{
    return session.editor() ? session.editor()->document.path().text() : "<no editor>";
}

// For failures that carry a notebook error. The kind is asserted before notebook() is
// dereferenced. An ASSERT here returns from this helper, not from the test, which goes on with its
// next statement.
template<typename T>
void expect_notebook_error(const CoreResult<T>& result, ErrorKind kind, std::string_view message)
{
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), CoreError::Kind::Notebook) << result.error();
    EXPECT_EQ(result.error().notebook()->kind, kind);
    EXPECT_EQ(result.error().message(), message);
}

// For a save refused as a conflict. The message is compared whole, so the path must be spelled
// just as the message shows it, separators included.
template<typename T>
void expect_conflict(const CoreResult<T>& result, std::string_view path)
{
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), CoreError::Kind::Save) << result.error();
    EXPECT_EQ(result.error().save()->kind(), SaveError::Kind::Conflict);
    EXPECT_EQ(result.error().message(), std::string(path) + " changed outside Tavrik. Reload it before saving.");
}

class SessionFolder : public tavrik_storage::testing::NotebookFolder {
protected:
    NotebookSession open_session() const { return NotebookSession::open(root).expect("the test notebook opens"); }
    // A session with `path` open in the editor.
    NotebookSession session_at(const char* path) const
    {
        NotebookSession session = open_session();
        auto opened = session.navigate(note(path));
        // EXPECT, as an ASSERT returns without a value and cannot stand in a function that returns
        // a session.
        EXPECT_TRUE(opened) << opened.error();
        return session;
    }
    NotebookSession single_session(const char* path) const
    {
        return NotebookSession::open_file(root / path).expect("the test document opens");
    }
    // Reads from the storage directly, past the sessions, so it shows what was checkpointed and
    // not what an editor holds.
    std::optional<std::string> draft_of(const char* path) const
    {
        return tavrik_storage::recovery::draft(*notebook, at(path)).expect("the draft reads");
    }
    void put_draft(const char* path, std::string_view text) const
    {
        tavrik_storage::recovery::checkpoint(*notebook, at(path), text).expect("the draft is written");
    }
    // The versions of one document's history, newest first.
    std::vector<std::string> history_of(const NotebookSession& session, const char* path) const
    {
        // Keeps the order in which note_history lists the revisions; the contents are moved out of
        // that list, not copied.
        std::vector<std::string> texts;
        for (auto& revision : session.note_history(at(path)).expect("the history lists"))
            texts.push_back(std::move(revision.content));
        return texts;
    }
};

} // namespace session_test
