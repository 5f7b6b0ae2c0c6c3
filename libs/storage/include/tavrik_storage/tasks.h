// Task files of a notebook: `<root>/.tavrik/tasks/<id>.md`, one per managed
// task. Loading, creating and saving them with conflict detection, optional
// merge and version history, and the notebook-wide operations that keep them
// in step with the inline task lines of notes and with a note's custom field
// definitions.
//
// `root` is always the notebook's root folder. Everything runs on the
// caller's thread and takes no lock; callers hold the process-wide notebook
// I/O lock. Every function gives a value or an error; file-system errors
// come through with their own kind and message. Messages of this module:
//   invalid input "Invalid task ID"             an identifier breaks the task-id rule
//   invalid data  "Task directory is not a regular folder"
//                                                ".tavrik" or ".tavrik/tasks" is not a real folder
//   invalid data  "Task file is a symlink"
//   invalid data  "Invalid task file"            not a task file, or one naming another identifier
//   invalid input "Invalid task"                 a record that cannot be written as a task file
//   already exists "Task changed outside Tavrik" the file is not the text the caller loaded
//   invalid data  "Merged task is invalid"
// A missing task file is the platform's not-found error.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/merge_setting.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tavrik_storage::tasks {

using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_markdown::task_file::TaskFieldDefinition;
using tavrik_markdown::task_file::TaskFile;

// A task as read: the record to edit, and the exact text from disk, which
// the caller hands back as the expected text of its next save.
struct LoadedTask {
    TaskFile task;
    std::string text;
};

// The path of the task's file, whether or not it exists. Checks the
// identifier and that ".tavrik" and ".tavrik/tasks", where they exist, are
// real folders.
Result<std::filesystem::path> path(const std::filesystem::path& root, std::string_view id);

// Loads an existing task file; not found when there is none.
Result<LoadedTask> load(const std::filesystem::path& root, std::string_view id);

// Writes a new task file for `task`, creating the tasks folder when needed,
// and gives the text written. Never replaces an existing file (already
// exists). No history is written.
Result<std::string> create(const std::filesystem::path& root, const TaskFile& task);

// create for many new tasks at once: each file written under a hidden name,
// the file system flushed once for all of them, then each moved to its name
// without replacing anything. On a failure none of them is left: the files
// already moved into place are removed again.
VoidResult create_many(const std::filesystem::path& root, const std::vector<TaskFile>& tasks);

// Writes `task` over its existing file and gives the text on disk afterwards
// (the caller's next expected text). When the disk no longer holds `expected`
// the save fails, unless merging is allowed and the three-way merge of
// `expected`, the new text and the disk text succeeds. A new text equal to
// the disk writes nothing; otherwise the replaced text is archived in the
// task history first. Never creates a file (not found).
Result<std::string> save_with_options(const std::filesystem::path& root, const TaskFile& task,
    std::string_view expected, Merge merge);
// save_with_options without merging.
Result<std::string> save(const std::filesystem::path& root, const TaskFile& task, std::string_view expected);

// One save of save_all: `task` written over its file, which holds
// `expected`; or, `created`, a new file for it, `expected` being the text
// create would have written first (archived as its first version, as create
// and then save_with_options leave it).
struct TaskSave {
    TaskFile task;
    std::string expected;
    bool created = false;
};
struct SavedAll {
    // The texts on disk of the saves written, the first ones given, in order.
    std::vector<std::string> texts;
    // Why the next one was not written.
    std::optional<tavrik_common::Error> failure;
    // The next one's file is not as the caller read it (it holds another
    // text, or, for a new file, it exists): nothing of it was written, so
    // that the caller can take it the one-file road (which merges).
    bool changed = false;
    // `between` answered false before the next one.
    bool stopped = false;
};
// save_with_options (without merging) for many files at once: each new
// text, and each replaced text's version, goes to a hidden temporary file,
// the file system is flushed once for all of them, then each version and
// each task file takes its name, in order. A crash leaves every task file
// whole, with its old or its new text, and at most hidden temporaries
// (swept later as stale). `between`, asked before each file after the
// first, lets the caller give up the I/O lock for a moment (a file written
// before is read again before it is put in place) and answers false to stop:
// no further file is begun, and the files written before a stop, a failure
// or a changed file are still put in place. A save whose text is the disk's
// writes nothing.
SavedAll save_all(const std::filesystem::path& root, const std::vector<TaskSave>& saves,
    const std::function<bool()>& between = {});

// Makes the task files of the inline tasks in `text` (a note's whole text, or
// a task's body) follow their lines: a missing file is created for a task
// with a title; an existing one takes the line's plain title and checkbox
// state, and the text's task-field definitions when it has a header. Inline
// tasks without a valid identifier are passed over. Stops at the first
// error; tasks before it stay committed.
VoidResult commit_references(const std::filesystem::path& root, std::string_view text);

enum class CommitOutcome {
    Complete,
    // Asked to stop: the files written are whole and in place; the tasks
    // still without one get it from the next commit.
    Stopped,
};
// commit_references in one pass: the tasks folder is listed once, and the
// files of new tasks are written together with one flush of the file system
// and one of the folder, each file whole under its name or not there at all.
// `stop` (may be empty) is asked before each new file; once it answers yes,
// no further file is begun and the outcome is Stopped.
Result<CommitOutcome> commit_references(const std::filesystem::path& root, std::string_view text,
    const std::function<bool()>& stop);
// The tasks folder's names shared by the commits of several texts (the
// notes saved together), so that the folder is listed at the first of them
// instead of once per text (5,000 names listed for each of 500 notes were
// most of their save). The commits add the files they make. Other writers
// may make files between two commits: a name missing here is looked at
// again before its file is made.
struct FolderListing {
    // None until a commit lists the folder.
    std::optional<std::unordered_set<std::string>> names;
};
// commit_references(root, text, stop) with a listing shared with the
// commits of other texts.
Result<CommitOutcome> commit_references(const std::filesystem::path& root, std::string_view text,
    const std::function<bool()>& stop, FolderListing& listing);

// Archives and deletes the task files whose title is empty and that no note
// and no task body refers to. Entries of the tasks folder that are not
// "<valid id>.md" (hidden names, leftover temporary files) are passed over;
// a task file that cannot be read stops the run before anything is deleted,
// since its references would be missing. The notes are read only when an
// untitled task file was found. Files deleted before a later error stay
// deleted.
VoidResult cleanup_unnamed(const std::filesystem::path& root);

enum class OwnerKind {
    // A note, named by its notebook-relative path.
    Note,
    // A task file, named by its identifier; the inline task is in its body.
    Task,
};

// Removes one inline task's line (and the lines nested under it) from its
// owner and saves the owner; the removed task's file stays. The inline task
// is the one at `index` (counting the owner's inline tasks from 0) when it
// carries `id`, else the first that carries `id`; without a valid `id`, the
// one at `index`, which must have no identifier and the plain title `title`.
// Errors: not found "Task changed; refresh the list" when there is no such
// inline task; other "Cannot remove task"; a note's save failure as other
// with the save's message; a task owner that changed on disk fails with
// "Task changed outside Tavrik". Nothing is written before the save.
VoidResult remove_reference(const std::filesystem::path& root, std::string_view owner, OwnerKind owner_kind,
    std::size_t index, std::optional<std::string_view> id, std::string_view title);

// The field definitions implied by the task files reachable from `text`
// (its inline tasks' files and, recursively, their subtasks'), in order of
// discovery, depth first. A property joins the first definition with its id,
// or with its name and kind; a select field gains the options and string
// values it lacked. Missing task files are passed over.
Result<std::vector<TaskFieldDefinition>> collect_fields(const std::filesystem::path& root, std::string_view text);

// Makes every task file reachable from `text` follow `definitions` (saving
// each at most once, without merging) and gives `text` with the inline task
// markers refreshed from those files. Missing task files are passed over;
// the first other error ends the walk, and files saved before it stay saved.
Result<std::string> reconcile_fields(const std::filesystem::path& root, std::string_view text,
    const std::vector<TaskFieldDefinition>& definitions);

} // namespace tavrik_storage::tasks
