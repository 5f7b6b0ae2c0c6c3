/*
 * Turns file paths into link targets and back again, working on text alone without touching the
 * disk. A drop picks between a relative link and a file address, and following an address reverses
 * the second form. Both directions build their addresses through one helper, so the same encoding
 * and the same UTF-8 check apply to each.
 */
#include "tavrik_desktop/workspace/web_editor/links.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/links/links.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace tavrik_desktop::workspace::web_editor {

namespace fs = std::filesystem;

namespace {

// The address of a local path as QUrl writes it: spaces and non-ASCII
// encoded, parentheses left alone.
std::optional<QUrl> local_url(const std::string& path)
{
    // Checked before the conversion to QString, which would replace a bad byte such as FF with
    // another character and so name a different file.
    if (!tavrik_common::unicode::valid_utf8(path))
        return std::nullopt;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<std::string> file_address(const fs::path& absolute)
{
    if (!absolute.is_absolute())
        return std::nullopt;
    const auto url = local_url(absolute.native());
    if (!url)
        return std::nullopt;
    std::string text = url->toString(QUrl::FullyEncoded).toStdString();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '(')
            out += "%28";
        else if (c == ')')
            out += "%29";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> dropped_document_href(const fs::path& root, const NotebookPath& document,
    const fs::path& dragged_root, const NotebookPath& dragged)
{
    const fs::path from = root / document.as_path();
    const fs::path target = dragged_root / dragged.as_path();
    // The joined paths are compared, not the pairs: root "/n/inner" with "a.md" and root "/n" with
    // "inner/a.md" are one document and give no link.
    if (from.lexically_normal() == target.lexically_normal())
        return std::nullopt;
    if (root.lexically_normal() == dragged_root.lexically_normal())
        return tavrik_core::links::relative(document.as_path(), dragged.as_path());
    return file_address(target);
}

std::string markdown_document_link(std::string_view title, std::string_view target)
{
    std::string out = "[";
    // Brackets and parentheses take four bytes, which leaves room for four escapes; a title with
    // more only makes the string grow.
    out.reserve(title.size() + target.size() + 8);
    for (char c : title) {
        switch (c) {
        case '\\': case '[': case ']': case '*': case '_': case '`': case '~': case '<': case '>': case '&':
            out += '\\';
            break;
        default:
            break;
        }
        out += c;
    }
    out += "](";
    // Goes in unescaped, so the caller must have encoded any parentheses in it.
    out += target;
    out += ')';
    return out;
}

std::optional<NotebookPath> linked_document_path(const fs::path& root, const QUrl& address)
{
    std::string folder = root.native();
    // The closing slash keeps "/n" from matching "/nx/a.md".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    const auto root_url = root.is_absolute() ? local_url(folder) : std::nullopt;
    if (!root_url)
        return std::nullopt;
    if (root_url->host(QUrl::FullyEncoded) != address.host(QUrl::FullyEncoded))
        return std::nullopt;
    const std::string prefix = root_url->path(QUrl::FullyEncoded).toStdString();
    const std::string path = address.path(QUrl::FullyEncoded).toStdString();
    if (!path.starts_with(prefix))
        return std::nullopt;
    const auto rest = tavrik_core::links::decode(std::string_view(path).substr(prefix.size()));
    // An empty rest means the address names the root folder itself.
    if (!rest || rest->empty())
        return std::nullopt;
    auto made = NotebookPath::make(std::string_view(*rest));
    if (!made || made.value().is_root())
        return std::nullopt;
    return std::move(made.value());
}

} // namespace tavrik_desktop::workspace::web_editor
