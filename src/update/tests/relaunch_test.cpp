#include "tavrik_desktop/update/update.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tavrik_desktop::update {
namespace {

class Relaunch : public tavrik_testing::TempFolder {};

TEST_F(Relaunch, PassesTheRawArgumentsUnchanged)
{
    const auto out = root / "arguments";
    ::setenv("TAVRIK_ARGUMENTS_OUT", out.c_str(), 1);
    const std::vector<std::string> arguments { std::string("\xFF\xFE-note.md"), "tavrik://invite?token=x", "",
                                               "with space", "--demo" };
    ASSERT_TRUE(relaunch(TAVRIK_ARGUMENT_HELPER, arguments));
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string expected = std::string(TAVRIK_ARGUMENT_HELPER) + "\n";
    for (const auto& argument : arguments)
        expected += std::to_string(argument.size()) + ":" + argument + "\n";
    EXPECT_EQ(read(out), expected);
}

TEST_F(Relaunch, AProgramThatCannotStartIsAnError)
{
    auto started = relaunch(root / "missing", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, tavrik_common::ErrorKind::NotFound);
}

} // namespace
} // namespace tavrik_desktop::update
