// Which window owns which modal window, and which windows show a native
// confirmation prompt. Both are process-wide, made (as children of the
// application object) the first time they are written, and live until the
// application ends. UI thread only.
//
// Windows are compared by identity: an entry whose window has been destroyed
// counts as gone, so an address reused by a later widget never matches it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include <optional>

class QWidget;

namespace tavrik_desktop::modal {

// A registered modal window.
struct OpenDialog {
    QPointer<QWidget> window;
    bool popover = false;
};

// Owner window → its one modal window.
class ModalWindows : public QObject {
    Q_OBJECT

public:
    // Null until the first registration.
    static ModalWindows* existing();
    static ModalWindows& get();

    // The entry of `owner`, when both windows still exist.
    std::optional<OpenDialog> entry(const QWidget* owner) const;
    // The owner whose entry names `window`, which must be a modal window
    // root; null when none does.
    QWidget* owner_of(const QWidget* window) const;

    // Replaces any entry of `owner`; changed() now, or when announce() is
    // called (a window that shows later).
    enum class Announce { Now, Later };
    void insert(QWidget* owner, OpenDialog dialog, Announce announce = Announce::Now);
    // Emits changed() for `owner`.
    void announce(QWidget* owner);
    // Removes `owner`'s entry when it still names `window`; true when it did.
    bool remove(const QWidget* owner, const QWidget* window);

signals:
    // `owner`'s entry came or went.
    void changed(QWidget* owner);

private:
    explicit ModalWindows(QObject* parent);

    struct Entry {
        QPointer<QWidget> owner;
        OpenDialog dialog;
    };
    // Keys are identities only, never dereferenced: Entry::owner says whether
    // the key still stands for a live window.
    QHash<const QWidget*, Entry> m_entries;
};

// The windows that show a native confirmation prompt now.
class Confirmations : public QObject {
    Q_OBJECT

public:
    static Confirmations* existing();
    static Confirmations& get();

    bool contains(const QWidget* window) const;
    void insert(QWidget* window);
    void remove(const QWidget* window);

signals:
    void changed(QWidget* window);

private:
    explicit Confirmations(QObject* parent);

    QHash<const QWidget*, QPointer<QWidget>> m_windows;
};

// Whether `window` is the root of a modal window (the type check of a
// window handle).
bool is_modal_window(const QWidget* window);

} // namespace tavrik_desktop::modal
