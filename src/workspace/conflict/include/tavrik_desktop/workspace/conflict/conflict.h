// Resolving a document that changed on disk while it was being edited: the
// line comparison of the user's text with the disk's, the lines chosen and
// the merged result, and the four resolutions run on the owning workspace.
//
// UI thread only. QtCore only: the dialog (view/) draws it and sends it
// commands.
#pragma once

#include "tavrik_notebook/path.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::conflict {

// The labels of the comparison's lines: fixed Polish texts, shown through
// locale::tr.
inline constexpr std::string_view UNCHANGED = "Wspólne";
inline constexpr std::string_view MINE = "Moja wersja";
inline constexpr std::string_view DISK = "Wersja z dysku";

// The failures of a resolution that the dialog shows.
inline constexpr std::string_view OTHER_DOCUMENT = "Otwarto inny dokument.";
inline constexpr std::string_view EDITOR_CHANGED = "Treść w edytorze uległa zmianie. Porównaj wersje ponownie.";
// Never translated.
inline constexpr std::string_view CHANGED_AGAIN = "Plik ponownie się zmienił. Porównaj zaktualizowane wersje.";

// One selectable line of one side, with its own line break when it has one.
struct ComparisonLine {
    std::string text;
    // UNCHANGED, MINE or DISK.
    std::string_view label;
    bool selected = false;
    friend bool operator==(const ComparisonLine&, const ComparisonLine&) = default;
};

// The lines of both texts in the order of the line diff, and the merged text.
struct Comparison {
    std::vector<ComparisonLine> lines;
    // The merged text: the selected lines joined, until the user edits it.
    std::string result;
    // The user edited `result` since the last toggle.
    bool result_edited = false;

    // Every run of the diff of `mine` and `disk`: an unchanged run's lines
    // (selected); a changed run's lines of `mine` (selected), then its
    // lines of `disk` (not selected). `result` is `mine`.
    static Comparison build(std::string_view mine, std::string_view disk);
    // The selected lines' texts joined, in list order, nothing between them.
    std::string joined() const;
};

// Splits after every "\n"; a last piece without one is a piece too; no
// empty piece at the end (so "" gives none).
std::vector<std::string_view> split_lines(std::string_view text);

// The four resolutions, by value.
enum class ConflictChoice { KeepMine = 0, KeepDisk = 1, KeepBoth = 2, KeepSelected = 3 };

// What became of a resolution.
enum class Outcome {
    // Resolved: the dialog closes.
    Resolved,
    // Failed with `error` set (and perhaps the texts re-read): it stays.
    Failed,
    // Nothing was done and nothing changed (keep-selected without a
    // comparison): it stays as it is.
    Nothing,
    // The workspace is gone: the dialog closes.
    Gone,
};

// The dialog's state for one document in conflict.
class Conflict : public QObject {
    Q_OBJECT
public:
    Conflict(Workspace& workspace, std::filesystem::path root, tavrik_notebook::NotebookPath path, std::string mine,
        std::string disk);

    // ----- Fields, in the dialog's order.
    std::filesystem::path root;
    tavrik_notebook::NotebookPath path;
    std::string mine;
    std::string disk;
    std::optional<Comparison> comparison;
    std::optional<std::string> error;
    QPointer<Workspace> workspace;

    // Whether the document may be compared line by line (a Markdown note).
    bool comparable() const;
    // Builds the comparison of `mine` and `disk`.
    void compare();
    // Sets one line's choice and makes the result the selected lines joined
    // (replacing the user's own edits). False, changing nothing, without a
    // comparison or for an index out of range.
    bool toggle(std::size_t index, bool selected);
    // The user's own text in the result input.
    void edit_result(std::string text);

    // Applies `choice` on the owning workspace (see the .cpp for the guards
    // and their order). Emits changed() unless the workspace is gone.
    Outcome resolve(ConflictChoice choice);

signals:
    void changed();
};

// The versions of the workspace's open document, for the dialog: null when
// there is no open notebook or document; when they cannot be read, null
// with the workspace's error line set to why.
std::unique_ptr<Conflict> open_conflict(Workspace& workspace);

} // namespace tavrik_desktop::workspace::conflict
