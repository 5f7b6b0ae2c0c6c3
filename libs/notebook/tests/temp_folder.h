// The notebook tests' fixture and small helpers.
#pragma once

#include "tavrik_notebook/path.h"
#include "tavrik_testing/temp_folder.h"

#include "tavrik_common/result.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavrik_notebook::testing {

using TempFolder = tavrik_testing::TempFolder;

inline NotebookPath P(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

inline tavrik_common::Error invalid(std::string message)
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::InvalidInput, std::move(message));
}

// The error of a result that must have failed.
template<typename T>
tavrik_common::Error error_of(const tavrik_common::Result<T>& result)
{
    EXPECT_FALSE(result);
    return result ? tavrik_common::Error {} : result.error();
}

} // namespace tavrik_notebook::testing
