// The throw-away demo notebook that "--demo" and "--demo-note" start on: a
// small sample notebook written into a fresh temporary folder, removed with
// everything in it when its handle goes. No Qt.
#pragma once

#include "tavrik_common/result.h"

#include <filesystem>
#include <string_view>

namespace tavrik_desktop::demo {

// The notebook's folder inside the temporary folder.
inline constexpr std::string_view NOTEBOOK_FOLDER = "Notatnik demo";
// The one folder inside the notebook, holding the three sample files.
inline constexpr std::string_view SUBFOLDER = "Pierwsze kroki";
inline constexpr std::string_view HEADING_NOTE_FILE = "Notatka testowa.md";
inline constexpr std::string_view TASK_LIST_FILE = "Tasks.md";
inline constexpr std::string_view NOTE_FILE = "Witaj w Tavriku.md";
// The demo note relative to the notebook folder: what "--demo-note" opens.
inline constexpr std::string_view NOTE_PATH = "Pierwsze kroki/Witaj w Tavriku.md";
// The title of the demo note's one task: what demo mode selects.
inline constexpr std::string_view SAMPLE_TASK_TITLE = "Wypróbuj zadanie w notatce";

// Owns the temporary folder: removes it, with whatever the user added
// meanwhile, when it goes (a failure to remove is ignored). Move-only.
class DemoFolder {
public:
    explicit DemoFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    DemoFolder(DemoFolder&& other) noexcept : m_folder(std::move(other.m_folder)) { other.m_folder.clear(); }
    DemoFolder& operator=(DemoFolder&& other) noexcept;
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;
    ~DemoFolder();

    // The temporary folder, "tavrik-demo-" and six random letters or digits.
    const std::filesystem::path& folder() const { return m_folder; }
    // The notebook to open: folder() / NOTEBOOK_FOLDER.
    std::filesystem::path notebook_root() const { return m_folder / NOTEBOOK_FOLDER; }

private:
    void remove();

    std::filesystem::path m_folder;
};

// Writes the demo notebook into a new folder of the system's temporary
// directory ($TMPDIR, else /tmp). Errors: the first failing step's; nothing
// of a failed notebook remains. Any thread.
tavrik_common::Result<DemoFolder> notebook();

} // namespace tavrik_desktop::demo
