// The one folder and file picker of the application: asked with the window
// it belongs to, it answers later, once: cancelled, failed with a text, or
// the chosen paths. The system's dialog (opened with open(), never exec) is
// the default; a test installs a fake. UI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace::setup {

// One folder or one file; the caller still checks what is picked.
struct PathRequest {
    enum class Kind { Folders, Files };
    Kind kind = Kind::Folders;
    // The dialog's title and confirm button, already translated.
    QString prompt;
    // The folder the dialog starts in; empty: the home folder.
    std::filesystem::path start;
    // For files: the name filter offered, e.g. image_filter(); empty: any file.
    QString filter;
};

// The name filter of the image files the notebook stores, under its
// translated name ("Obrazy (*.png *.PNG …)").
QString image_filter();

struct PathAnswer {
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct Failed {
        std::string error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Paths {
        std::vector<std::filesystem::path> paths;
        friend bool operator==(const Paths&, const Paths&) = default;
    };
    std::variant<Cancelled, Failed, Paths> value;
    friend bool operator==(const PathAnswer&, const PathAnswer&) = default;
};

class PathPicker {
public:
    virtual ~PathPicker() = default;
    // Shows the picker on `window` and returns at once; `answer` runs once.
    virtual void ask(QWidget& window, const PathRequest& request, std::function<void(PathAnswer)> answer) = 0;
};

// A weak handle of a window for code that sees no widgets: null once the
// window is deleted.
class WindowHandle {
public:
    explicit WindowHandle(QWidget& window);
    QWidget* get() const;

private:
    QPointer<QObject> m_window;
};

// Installs the process-wide picker; null brings back the system's dialog.
void set_path_picker(std::shared_ptr<PathPicker> picker);
PathPicker& path_picker();

} // namespace tavrik_desktop::workspace::setup
