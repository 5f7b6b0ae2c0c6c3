// What the inspector's tests share: a recorder of the popovers, a notebook
// with stored tasks and a window's workspace on it.
#pragma once

#include "fixture.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/task_fields/popovers.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <unicode/timezone.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>
#include <filesystem>
#include <map>

namespace tavrik_desktop::workspace::view::task_inspector::testing {

using namespace tavrik_desktop::workspace::testing;
using task_fields::PopoverRequest;

// The test classes of this executable; main runs them under its one
// application.
inline std::vector<std::function<std::unique_ptr<QObject>()>>& test_classes()
{
    static std::vector<std::function<std::unique_ptr<QObject>()>> classes;
    return classes;
}
template<typename T>
struct Registered {
    Registered() { test_classes().push_back([] { return std::make_unique<T>(); }); }
};

struct Recorder final : task_fields::Popovers {
    QWidget* owner = nullptr;
    bool other_open = false;
    std::vector<PopoverRequest> requests;
    QPointer<QWidget> modal;
    QPointer<QWidget> content;
    int closes = 0;

    bool is_open(QWidget&) override { return other_open || modal; }
    bool open(QWidget& window, const PopoverRequest& request,
        const std::function<QWidget*(QWidget* modal_window)>& build) override
    {
        requests.push_back(request);
        owner = &window;
        modal = new QWidget;
        content = build(modal);
        content->setParent(modal);
        return true;
    }
    bool with_owner(QWidget*, const std::function<void(QWidget* owner)>& work) override
    {
        work(owner);
        return true;
    }
    void close(QWidget* window) override
    {
        ++closes;
        if (window)
            window->deleteLater();
        modal = nullptr;
    }
};

// A temporary notebook "Notes" with Tasks.md, a Polish main window on it and
// the recorder installed; the zone is Warsaw's.
struct Setup {
    std::unique_ptr<Scratch> scratch = std::make_unique<Scratch>();
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::filesystem::path root;
    std::unique_ptr<Workspace> w;

    Setup()
    {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Warsaw"));
        fakes->preferences_path = scratch->preferences();
        Scratch::write(scratch->preferences(), "{}");
        tavrik_desktop::locale::set(false);
        root = scratch->notebook("Notes", { { "Tasks.md", "# Tasks\n" } });
        w = main_window(fakes, root);
        task_fields::set_popovers(recorder);
    }
    ~Setup()
    {
        task_fields::set_popovers(nullptr);
        delete recorder->modal;
    }

    // A task added to Tasks.md, then changed by `edit`, as listed again.
    template<typename Edit>
    TaskReference task(const char* title, Edit edit)
    {
        auto session = NotebookSession::open(root).expect("a session");
        tavrik_core::task_service::add_task(session, rel("Tasks.md"), title).expect("added");
        auto find = [&] {
            auto tasks = tavrik_core::task_service::list(session).expect("tasks");
            return *std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
        };
        auto found = find();
        tavrik_core::task_service::update_task(session, found, edit).expect("edited");
        return find();
    }
    TaskReference task(const char* title)
    {
        return task(title, [](auto&) {});
    }
    // Every file of the notebook and its text: what "nothing written" compares.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                out[entry.path().string()] = Scratch::read(entry.path());
        return out;
    }
    // The stored task of that title, as a fresh session lists it.
    TaskReference stored(const char* title) const
    {
        auto session = NotebookSession::open(root).expect("a session");
        auto tasks = tavrik_core::task_service::list(session).expect("tasks");
        return *std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
    }
};

} // namespace tavrik_desktop::workspace::view::task_inspector::testing
