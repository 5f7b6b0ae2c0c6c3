#include "utf8_edit.h"

namespace tavrik_desktop::workspace::detail {

namespace {

// The UTF-8 length of [from, to) of `text`; none for a lone surrogate or a
// range that splits a pair.
std::optional<std::size_t> utf8_edit_length(const QChar* text, qsizetype from, qsizetype to)
{
    std::size_t bytes = 0;
    for (qsizetype i = from; i < to; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= to || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return std::nullopt;
            bytes += 4;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return std::nullopt;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

bool utf8_edit_splits_pair(const QString& text, qsizetype at)
{
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

} // namespace

std::optional<Utf8Edit> Utf8EditFollower::follow(const QString& after, int position, const QString& removed, int added)
{
    const qsizetype size = after.size();
    if (position < 0 || added < 0 || position + added > size || m_index < 0)
        return std::nullopt;
    const QChar* data = after.constData();
    // Counted from the start when that is nearer.
    if (m_index > position && position < m_index - position)
        reset();
    // The text before `position` is the same before and after the edit.
    std::optional<std::size_t> at;
    if (m_index <= position) {
        if (auto between = utf8_edit_length(data, m_index, position))
            at = m_offset + *between;
    } else {
        // The kept position lies in what the edit removed or after it: the
        // characters back to `position` are counted in the text before.
        const qsizetype in_removed = std::min<qsizetype>(m_index - position, removed.size());
        auto back = utf8_edit_length(removed.constData(), 0, in_removed);
        if (back && m_index - position > removed.size()) {
            const qsizetype from = position + added;
            const qsizetype to = from + (m_index - position - removed.size());
            auto rest = to <= size ? utf8_edit_length(data, from, to) : std::nullopt;
            back = rest ? std::optional(*back + *rest) : std::nullopt;
        }
        if (back && *back <= m_offset)
            at = m_offset - *back;
    }
    const QString inserted = after.mid(position, added);
    if (!at || utf8_edit_splits_pair(after, position) || utf8_edit_splits_pair(after, position + added)
        || !utf8_edit_length(removed.constData(), 0, removed.size()) || !utf8_edit_length(inserted.constData(), 0, inserted.size()))
        return std::nullopt;
    const QByteArray removed_utf8 = removed.toUtf8();
    const QByteArray inserted_utf8 = inserted.toUtf8();
    Utf8Edit edit { *at, std::string(removed_utf8.constData(), static_cast<std::size_t>(removed_utf8.size())),
        std::string(inserted_utf8.constData(), static_cast<std::size_t>(inserted_utf8.size())) };
    m_index = position + added;
    m_offset = edit.at + edit.inserted.size();
    return edit;
}

} // namespace tavrik_desktop::workspace::detail
