// A program's peak resident memory, measured through the peak_rss launcher
// (TAVRIK_PEAK_RSS_TOOL) so that the benchmark's own large process is not
// counted in it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench_support {

// The peak in KiB of `command` (the program, then its arguments), the
// launcher writing it to `report`; -1 when the program could not run or failed.
inline double peak_rss_kib(const std::filesystem::path& report, std::vector<std::string> command)
{
    command.insert(command.begin(), { TAVRIK_PEAK_RSS_TOOL, report.string() });
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    double kib = -1;
    std::ifstream(report) >> kib;
    return kib;
}

} // namespace bench_support
