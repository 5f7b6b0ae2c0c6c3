// A workspace that records what the window asks of it.
#pragma once

#include "tavrik_desktop/app/workspace_port.h"

#include <QLabel>
#include <QStringList>

namespace tavrik_test {

// Stands in for a real workspace: a command appends its own name to `calls` and does nothing else,
// so a test gives the window some input and then compares the list, which keeps the order of the
// calls. view() leaves no entry, and close_from_ui() also answers with `close_answer`, which a
// test can set beforehand.
class FakeWorkspace final : public tavrik_desktop::app::WorkspacePort {
public:
    FakeWorkspace(tavrik_desktop::app::WindowTarget target, bool no_state_files, QObject* parent)
        : WorkspacePort(parent), target(std::move(target)), no_state_files(no_state_files)
    {
    }

    // A new label without a parent on each call; the fake keeps no pointer to it, so the caller
    // has to give it an owner.
    QWidget* view() override { return new QLabel(QStringLiteral("fake")); }
    bool close_from_ui() override
    {
        calls << QStringLiteral("close_from_ui");
        return close_answer;
    }
    void open_system_urls(const std::vector<std::string>& urls) override
    {
        // One entry per url: two urls give two entries, an empty list none.
        for (const auto& url : urls)
            calls << QStringLiteral("open_system_urls ") + QString::fromStdString(url);
    }
    void save_from_ui() override { calls << QStringLiteral("save_from_ui"); }
    void toggle_sidebar() override { calls << QStringLiteral("toggle_sidebar"); }
    void open_settings_page() override { calls << QStringLiteral("open_settings_page"); }
    void finish_from_ui() override { calls << QStringLiteral("finish_from_ui"); }
    void choose_markdown() override { calls << QStringLiteral("choose_markdown"); }
    void choose_folder() override { calls << QStringLiteral("choose_folder"); }
    void show_search() override { calls << QStringLiteral("show_search"); }
    void refresh_notebook() override { calls << QStringLiteral("refresh_notebook"); }
    // The step is part of the entry, as in "cycle_tab -1".
    void cycle_tab(int step) override { calls << QStringLiteral("cycle_tab %1").arg(step); }
    void new_note() override { calls << QStringLiteral("new_note"); }
    void close_current_tab() override { calls << QStringLiteral("close_current_tab"); }
    void open_ai_panel() override { calls << QStringLiteral("open_ai_panel"); }

    tavrik_desktop::app::WindowTarget target;
    bool no_state_files;
    bool close_answer = true;
    QStringList calls;
};

} // namespace tavrik_test
