#include "tavrik_desktop/workspace/files/views.h"

#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/prompts.h"

namespace tavrik_desktop::workspace::files {

namespace {

// Ignores each request, so a confirmation is never answered and its action does not run.
class QuietViews final : public FileViews {
public:
    void confirm(QWidget&, const modal::Question&, std::function<void()>) override {}
    void open_name_form(QWidget&, std::unique_ptr<FileForm>) override {}
    void open_new_document(QWidget&, std::unique_ptr<NewDocument>) override {}
};

std::shared_ptr<FileViews>& installed()
{
    static std::shared_ptr<FileViews> views;
    return views;
}

} // namespace

void set_file_views(std::shared_ptr<FileViews> views)
{
    installed() = std::move(views);
}

// The reference stays valid until set_file_views replaces the object, so fetch it anew for each
// use.
FileViews& file_views()
{
    static QuietViews quiet;
    if (auto& views = installed())
        return *views;
    return quiet;
}

} // namespace tavrik_desktop::workspace::files
