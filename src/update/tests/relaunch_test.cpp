#include "tavrik_desktop/update/update.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tavrik_desktop::update {
namespace {

class Relaunch : public tavrik_testing::TempFolder {};

TEST_F(Relaunch, PassesTheRawArgumentsAndNoSignalSettings)
{
    // Start-up holds the termination signals; the new program must not
    // inherit that, nor anything ignored here.
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, &before), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);

    const auto out = root / "arguments";
    ::setenv("TAVRIK_ARGUMENTS_OUT", out.c_str(), 1);
    const std::vector<std::string> arguments { std::string("\xFF\xFE-note.md"), "tavrik://invite?token=x", "",
                                               "with space", "--demo" };
    const auto started = relaunch(TAVRIK_ARGUMENT_HELPER, arguments);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(started);
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got = read(out);
    // Signals 32 and 33 are the C library's own: it keeps them away from a
    // child until the exec, and sets them up again in the new program.
    const std::size_t ignored_at = got.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << got;
    const std::uint64_t ignored = std::stoull(got.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & ~0x180000000ull, 0u) << got;
    got.erase(ignored_at, 8 + 16 + 1);
    std::string expected = std::string(TAVRIK_ARGUMENT_HELPER) + "\nSigBlk:\t0000000000000000\n";
    for (const auto& argument : arguments)
        expected += std::to_string(argument.size()) + ":" + argument + "\n";
    EXPECT_EQ(got, expected);
}

TEST_F(Relaunch, AProgramThatCannotStartIsAnError)
{
    auto started = relaunch(root / "missing", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, tavrik_common::ErrorKind::NotFound);
}

} // namespace
} // namespace tavrik_desktop::update
