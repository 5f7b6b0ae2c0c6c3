// A fresh notebook folder per test, removed afterwards.
#pragma once

#include "tavrik_notebook/notebook.h"
#include "tavrik_testing/temp_folder.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tavrik_storage::testing {

// The notebook is the folder "notebook" inside the test's scratch folder, so
// that other notebooks and outside files can stand beside it.
class TempNotebook : public tavrik_testing::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        scratch = root;
        std::filesystem::create_directory(scratch / "notebook");
        notebook.emplace(tavrik_notebook::Notebook::open(scratch / "notebook").expect("opens"));
        root = notebook->root();
    }
    void TearDown() override
    {
        // The fixture removes what `root` names: the whole scratch folder.
        root = scratch;
        TempFolder::TearDown();
    }

    // A second notebook beside the first.
    tavrik_notebook::Notebook other_notebook(const std::string& name)
    {
        std::filesystem::create_directory(scratch / name);
        return tavrik_notebook::Notebook::open(scratch / name).expect("opens");
    }

    std::filesystem::path scratch;
    std::optional<tavrik_notebook::Notebook> notebook;
};

} // namespace tavrik_storage::testing
