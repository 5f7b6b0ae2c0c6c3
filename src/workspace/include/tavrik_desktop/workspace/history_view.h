// What the window frame needs of the version-history view the workspace may
// hold (Workspace::history): the document it shows, its hidden mark and its
// preview page. The history view derives from this; until it lands the
// workspace holds none.
#pragma once

#include "tavrik_notebook/path.h"

#include <QtCore/QObject>

#include <filesystem>

namespace tavrik_desktop::workspace::view {

class NativePage;

class HistoryView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::filesystem::path root() const = 0;
    virtual tavrik_notebook::NotebookPath document() const = 0;
    virtual bool hidden() const = 0;
    virtual void set_hidden(bool hidden) = 0;
    // Null while it has none.
    virtual NativePage* preview_page() = 0;
};

} // namespace tavrik_desktop::workspace::view
