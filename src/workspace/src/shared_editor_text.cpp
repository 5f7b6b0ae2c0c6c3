#include "shared_editor_text.h"

#include "tavrik_core/session.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QObject>

#include <utility>

namespace tavrik_desktop::workspace::detail {

TextSnapshot::TextSnapshot(std::shared_ptr<const std::string> text) : m_text(std::move(text)), m_behind(0) {}

TextSnapshot::TextSnapshot(std::shared_ptr<const TextSnapshot> base, std::vector<Edit> edits)
    : m_base(std::move(base)), m_edits(std::move(edits)), m_behind(m_base->behind() + 1)
{
}

std::size_t TextSnapshot::behind() const
{
    std::lock_guard lock(m_mutex);
    return m_text ? 0 : m_behind;
}

std::shared_ptr<const std::string> TextSnapshot::text() const
{
    // The snapshots back to the nearest made text, newest first.
    std::vector<std::shared_ptr<const TextSnapshot>> chain;
    {
        std::lock_guard lock(m_mutex);
        if (m_text)
            return m_text;
        chain.push_back(m_base);
    }
    std::shared_ptr<const std::string> made;
    while (!made) {
        const TextSnapshot& back = *chain.back();
        std::lock_guard lock(back.m_mutex);
        if (back.m_text)
            made = back.m_text;
        else
            chain.push_back(back.m_base);
    }
    chain.pop_back();
    // One copy, then the edits from the oldest on. Made outside the lock:
    // two threads that ask at once both make it, and neither waits.
    std::string text = *made;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const Edit& edit : (*it)->m_edits)
            text.replace(edit.at, edit.count, edit.inserted);
    for (const Edit& edit : m_edits)
        text.replace(edit.at, edit.count, edit.inserted);
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(m_mutex);
    if (!m_text) {
        m_text = std::move(shared);
        // The earlier snapshots may go now.
        m_base.reset();
    }
    return m_text;
}

namespace {

// The last snapshot of the editor's text and its revision, and the typed
// edits since, while they lead from it to the text of revision `reach`: a
// child of the workspace, so it goes with it.
class Snapshots final : public QObject {
public:
    explicit Snapshots(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("editor-text-snapshots")); }

    std::shared_ptr<const TextSnapshot> last;
    std::uint64_t revision = 0;
    std::vector<TextSnapshot::Edit> edits;
    std::uint64_t reach = 0;
};

Snapshots& snapshots(Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QStringLiteral("editor-text-snapshots"), Qt::FindDirectChildrenOnly);
    if (auto* held = dynamic_cast<Snapshots*>(found))
        return *held;
    return *new Snapshots(&workspace);
}

} // namespace

std::shared_ptr<const std::string> shared_editor_text(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::make_shared<const std::string>();
    return workspace.session->editor()->shared_text();
}

std::shared_ptr<const TextSnapshot> editor_text_snapshot(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::make_shared<const TextSnapshot>(std::make_shared<const std::string>());
    // Past this many snapshots of edits alone that nobody read, the next
    // one copies the text: whoever reads one goes through them all.
    constexpr std::size_t MOST_BEHIND = 64;
    Snapshots& held = snapshots(workspace);
    const std::uint64_t revision = workspace.session->editor()->text_revision();
    if (held.last && held.revision == revision)
        return held.last;
    if (held.last && held.reach == revision && !held.edits.empty() && held.last->behind() < MOST_BEHIND)
        held.last = std::make_shared<const TextSnapshot>(held.last, std::exchange(held.edits, {}));
    else
        held.last = std::make_shared<const TextSnapshot>(shared_editor_text(workspace));
    held.edits.clear();
    held.revision = revision;
    held.reach = revision;
    return held.last;
}

void note_typed_edit(Workspace& workspace, std::uint64_t from, std::uint64_t to, std::size_t at, std::size_t count,
    std::string_view inserted)
{
    // Past this many the next snapshot copies the text instead.
    constexpr std::size_t MOST_EDITS = 1024;
    Snapshots& held = snapshots(workspace);
    if (held.last && held.reach == from && held.edits.size() < MOST_EDITS) {
        held.edits.push_back(TextSnapshot::Edit { at, count, std::string(inserted) });
        held.reach = to;
    } else {
        held.edits.clear();
        held.reach = 0;
    }
}

std::shared_ptr<const std::string> shared_editor_bytes(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::make_shared<const std::string>();
    return workspace.session->editor()->shared_bytes();
}

} // namespace tavrik_desktop::workspace::detail
