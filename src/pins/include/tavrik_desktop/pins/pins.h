// Pinned notes: one list of (notebook, note) pins per window, stored in
// "pinned-notes.json" beside "preferences.json". Several processes may run
// at once, so every change is made under the lock file "pinned-notes.lock"
// and applied to the file's current content, not to the copy in memory.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::pins {

using tavrik_common::Result;
using tavrik_common::VoidResult;
using tavrik_notebook::NotebookPath;

// A path in comparable, storable form: its text when the bytes are UTF-8,
// else the raw bytes. Keys are equal when variant and bytes are equal: no
// case folding, no normalisation.
class PathKey {
public:
    enum class Form { Text, Bytes };

    static PathKey from(const std::filesystem::path& path);
    // The notebook-relative path's text form.
    static PathKey from(const NotebookPath& path);
    static PathKey text(std::string utf8) { return PathKey(Form::Text, std::move(utf8)); }
    // Stays bytes even when the bytes are UTF-8.
    static PathKey bytes(std::string raw) { return PathKey(Form::Bytes, std::move(raw)); }

    Form form() const { return m_form; }
    const std::string& value() const { return m_value; }

    friend bool operator==(const PathKey&, const PathKey&) = default;

private:
    PathKey(Form form, std::string value) : m_form(form), m_value(std::move(value)) {}

    Form m_form;
    std::string m_value;
};

struct Pin {
    PathKey notebook; // the notebook's root folder as the caller gives it
    PathKey note;     // the note's notebook-relative path

    friend bool operator==(const Pin&, const Pin&) = default;
};

std::ostream& operator<<(std::ostream& out, const PathKey& key);
std::ostream& operator<<(std::ostream& out, const Pin& pin);

// Pins in the order of pinning. Built through these operations the list
// holds no duplicates; a file may bring some, and removing a pin removes
// every equal copy.
struct PinnedNotes {
    std::vector<Pin> pins;

    friend bool operator==(const PinnedNotes&, const PinnedNotes&) = default;
};

enum class PinState { Unpinned, Pinned };

// The pins in `pins_file`; none when it does not exist. Takes no lock (the
// writer's rename means a whole old or new file is read). Errors: the
// system's for an unreadable file, invalid data with line and column for a
// malformed one (an empty file included).
Result<PinnedNotes> load(const std::filesystem::path& pins_file);

// Pins or unpins a note. With a pins file: under its lock, loads the file
// afresh, applies the change, writes the file (also when nothing changed)
// and then takes the written list as `list`; on any failure `list` and the
// file stay as they were. Without one: changes `list` only.
VoidResult set(PinnedNotes& list, const std::optional<std::filesystem::path>& pins_file,
    const std::filesystem::path& notebook_root, const NotebookPath& note, PinState state);

// Carries pins along with moved or renamed notes, in the order of `moves`
// (a → b then b → c ends at c), possibly into another notebook; a moved pin
// goes to the end of the list. No moves: success at once, nothing touched.
// Otherwise as set().
VoidResult relocate(PinnedNotes& list, const std::optional<std::filesystem::path>& pins_file,
    const std::filesystem::path& old_root, const std::filesystem::path& new_root,
    std::span<const std::pair<NotebookPath, NotebookPath>> moves);

bool contains(const PinnedNotes& list, const std::filesystem::path& notebook_root, const NotebookPath& note);

// The pinned notes of the snapshot's notebook that are in its tree, in the
// tree's order (folders never), for the sidebar. A lazy sequence that
// borrows both: keep them alive while iterating.
class VisiblePins {
public:
    class iterator {
    public:
        using value_type = NotebookPath;
        using difference_type = std::ptrdiff_t;
        const NotebookPath& operator*() const { return m_owner->m_snapshot->entries[m_index].path; }
        iterator& operator++();
        iterator operator++(int)
        {
            auto before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }

    private:
        friend class VisiblePins;
        iterator(const VisiblePins* owner, std::size_t index) : m_owner(owner), m_index(index) { settle(); }
        void settle();

        const VisiblePins* m_owner;
        std::size_t m_index;
    };

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, m_snapshot->entries.size()); }

private:
    friend VisiblePins visible(const PinnedNotes&, const tavrik_notebook::Snapshot&);
    VisiblePins(const tavrik_notebook::Snapshot& snapshot, std::vector<const PathKey*> notes)
        : m_snapshot(&snapshot), m_notes(std::move(notes)) {}
    bool shows(const tavrik_notebook::Entry& entry) const;

    const tavrik_notebook::Snapshot* m_snapshot;
    std::vector<const PathKey*> m_notes;
};

VisiblePins visible(const PinnedNotes& list, const tavrik_notebook::Snapshot& snapshot);

} // namespace tavrik_desktop::pins
