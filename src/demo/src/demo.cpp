/*
 * Builds the sample notebook on disk and ties its lifetime to a handle. notebook() creates a
 * uniquely named temporary folder, hands it to a DemoFolder at once and only then lets fill()
 * write the directories and files. A failure on the way therefore destroys the handle, which
 * removes whatever was already written. An empty path marks a handle that owns nothing, and moving
 * from a handle leaves it in that state.
 */
#include "tavrik_desktop/demo/demo.h"

#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tavrik_desktop::demo {

using tavrik_common::Error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

namespace {

constexpr std::string_view HEADING_NOTE = "# Notatka testowa\n";

// Seven open tasks come first, then three completed ones; the tests check both the counts and the
// order.
constexpr std::string_view TASK_LIST = "# Zadania\n"
                                       "\n"
                                       "- [ ] Kupić mleko\n"
                                       "- [ ] Zadzwonić do mamy\n"
                                       "- [ ] Przeczytać rozdział książki\n"
                                       "- [ ] Zaplanować weekend\n"
                                       "- [ ] Odpisać na maile\n"
                                       "- [ ] Podlać kwiaty\n"
                                       "- [ ] Umówić wizytę u dentysty\n"
                                       "- [x] Wynieść śmieci\n"
                                       "- [x] Zapłacić rachunki\n"
                                       "- [x] Zrobić pranie\n";

// The second tag is the subfolder's name in lower case, hyphen for blank.
std::string demo_note()
{
    std::string text = "---\n"
                       "title: Witaj w Tavriku\n"
                       "tags: [demo, pierwsze-kroki]\n"
                       "---\n"
                       "\n"
                       "# Witaj w Tavriku\n"
                       "\n"
                       "To jest **notatka demonstracyjna**: zwykły plik Markdown w folderze notatnika, "
                       "który możesz dowolnie zmieniać.\n"
                       "\n"
                       "## Co tu znajdziesz\n"
                       "\n"
                       "- Notatki zapisane jako pliki Markdown\n"
                       "- Listę zadań w pliku Tasks.md\n"
                       "- Zadania wpisane prosto w notatkę\n"
                       "\n"
                       "## Do zrobienia\n"
                       "\n"
                       "- [ ] ";
    // The title comes from the public constant, so the task in the file and the one demo mode
    // selects cannot drift apart. It has to stay the note's last line, which the tests check.
    text += SAMPLE_TASK_TITLE;
    text += "\n";
    return text;
}

VoidResult write_new_file(const std::filesystem::path& path, std::string_view text)
{
    // Exclusive creation fails if the path already exists, so nothing is ever overwritten.
    auto file = tavrik_platform::create_exclusive(path);
    if (!file)
        return file.error();
    auto written = file->write_all(text);
    if (!written)
        return written;
    // The result of closing counts too, because a file system may report a failed write only then.
    return file->close();
}

// Goes from the outside in, as each directory must exist before something is put into it. It stops
// at the first error and leaves the cleaning up to the caller's DemoFolder.
VoidResult fill(const std::filesystem::path& folder)
{
    const std::filesystem::path root = folder / NOTEBOOK_FOLDER;
    const std::filesystem::path sub = root / SUBFOLDER;
    if (auto made = tavrik_platform::make_directory(root); !made)
        return made;
    if (auto made = tavrik_platform::make_directory(sub); !made)
        return made;
    if (auto written = write_new_file(sub / HEADING_NOTE_FILE, HEADING_NOTE); !written)
        return written;
    if (auto written = write_new_file(sub / TASK_LIST_FILE, TASK_LIST); !written)
        return written;
    return write_new_file(sub / NOTE_FILE, demo_note());
}

} // namespace

DemoFolder& DemoFolder::operator=(DemoFolder&& other) noexcept
{
    // Without this check, assigning a handle to itself would delete its own folder.
    if (this != &other) {
        remove();
        m_folder = std::move(other.m_folder);
        // A moved-from path has an unspecified value. Clearing it keeps the other handle's
        // destructor from removing the folder that now belongs here.
        other.m_folder.clear();
    }
    return *this;
}

DemoFolder::~DemoFolder()
{
    remove();
}

void DemoFolder::remove()
{
    if (!m_folder.empty())
        (void)tavrik_platform::remove_tree(m_folder);
    // Leaves the handle owning nothing, so a second call does nothing.
    m_folder.clear();
}

Result<DemoFolder> notebook()
{
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        return tavrik_common::make_error(tavrik_common::kind_from_errno(error.value()),
            "No temporary directory: " + error.message());
    // mkdtemp draws the six characters from letters and digits and never
    // takes a name in use.
    std::string name = (temporary / "tavrik-demo-XXXXXX").native();
    // mkdtemp replaces the six X's in place, so from here on `name` holds the path of the folder
    // it created.
    if (!::mkdtemp(name.data()))
        return Error::from_errno(errno);
    DemoFolder folder { std::filesystem::path(name) };
    if (auto filled = fill(folder.folder()); !filled)
        return filled.error(); // `folder` goes here and takes the partial notebook with it
    // Moves the handle into the result; the emptied local then removes nothing.
    return folder;
}

} // namespace tavrik_desktop::demo
