/*
 * Shows a Qt file dialog for one request and turns its signals into a single PathAnswer.
 * path_picker() hands out the installed picker, or a system one that lives as long as the process.
 * The file also builds the image name filter and a window handle that turns null with its window.
 */
#include "tavrik_desktop/workspace/setup/path_picker.h"

#include "tavrik_desktop/locale/locale.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

namespace tavrik_desktop::workspace::setup {

namespace {

class SystemPicker final : public PathPicker {
public:
    void ask(QWidget& window, const PathRequest& request, std::function<void(PathAnswer)> answer) override
    {
        auto* dialog = new QFileDialog(&window, request.prompt);
        // The dialog deletes itself when closed; as a child of `window` it also goes with the
        // window, so nobody else has to own it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        const bool folders = request.kind == PathRequest::Kind::Folders;
        // A portal dialog may show only the title: the prompt is on the
        // confirm button as well.
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
        dialog->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
        if (folders)
            dialog->setOption(QFileDialog::ShowDirsOnly);
        // Never the process's working folder: the caller's folder, else home.
        dialog->setDirectory(request.start.empty() ? QDir::homePath() : QString::fromStdString(request.start.string()));
        if (!folders && !request.filter.isEmpty())
            dialog->setNameFilter(request.filter);
        // Both handlers share this one slot, and whichever answers first leaves it empty for the
        // other.
        auto once = std::make_shared<std::function<void(PathAnswer)>>(std::move(answer));
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [once](const QStringList& picked) {
            if (!*once)
                return;
            PathAnswer::Paths paths;
            for (const QString& path : picked)
                paths.paths.emplace_back(path.toStdString());
            // The slot is emptied before the call, so a signal that arrives while the callback
            // runs finds nothing to call.
            auto call = std::exchange(*once, nullptr);
            call(PathAnswer { std::move(paths) });
        });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [once] {
            if (auto call = std::exchange(*once, nullptr))
                call(PathAnswer { PathAnswer::Cancelled {} });
        });
        // Connected first, opened last: open() returns at once and the answer comes through the
        // signals.
        dialog->open();
    }
};

std::shared_ptr<PathPicker>& installed()
{
    // Built on first use and returned by reference, so set_path_picker and path_picker work on the
    // same slot.
    static std::shared_ptr<PathPicker> picker;
    return picker;
}

} // namespace

QString image_filter()
{
    // The extensions the notebook's image store accepts, in both cases:
    // the dialog matches names case-sensitively.
    static const char* const EXTENSIONS[] = { "png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff", "avif",
        "heic", "heif" };
    QStringList patterns;
    // Each extension adds two patterns, "*.png *.PNG" for the first, so the 11 entries give 22.
    for (const char* extension : EXTENSIONS) {
        const QString lower = QString::fromLatin1(extension);
        patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
    }
    const auto name = locale::tr("Obrazy");
    return QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
        + QLatin1Char(')');
}

WindowHandle::WindowHandle(QWidget& window)
    : m_window(&window)
{
}

QWidget* WindowHandle::get() const
{
    // The cast holds because the constructor accepts only a QWidget; a cleared pointer stays null
    // through it.
    return static_cast<QWidget*>(m_window.data());
}

void set_path_picker(std::shared_ptr<PathPicker> picker)
{
    // Releases this slot's hold on the earlier picker, so a reference from path_picker() must not
    // be kept across this call.
    installed() = std::move(picker);
}

PathPicker& path_picker()
{
    static SystemPicker system;
    if (auto& picker = installed())
        return *picker;
    return system;
}

} // namespace tavrik_desktop::workspace::setup
