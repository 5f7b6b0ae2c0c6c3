// Texts of paths as the dialogs show them. Internal to the files library.
#pragma once

#include "tavrik_notebook/path.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QString>

#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::files::detail {

// The relative path with "/" between its components; bytes that are not
// UTF-8 become U+FFFD.
std::string display_path(const tavrik_notebook::NotebookPath& path);

// A name typed in a dialog, without white space at either end.
inline std::string trimmed(const QString& text)
{
    return text.trimmed().toStdString();
}

// The name would be refused as one entry of a notebook.
bool refused_name(const std::string& name);

} // namespace tavrik_desktop::workspace::files::detail
