// The open notebook's link operations.
#include "tavrik_core/links/links.h"
#include "tavrik_core/session.h"

namespace tavrik_core {

Result<std::vector<std::string>> NotebookSession::backlinks(const NotebookPath& target) const
{
    if (m_single_document)
        return std::vector<std::string> {};
    return links::backlinks(m_notebook, target);
}

} // namespace tavrik_core
