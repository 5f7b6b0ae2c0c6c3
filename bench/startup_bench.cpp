// From starting a program to its window's first expose on the offscreen
// platform: tavrik-desktop's start-up with --demo (log, hooks, demo notebook,
// Qt, the main window and its workspace) beside a minimal Qt Widgets program
// showing one window. The goal: the shell adds under 100 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts `program`, waits for its "exposed" line and gives the seconds
// taken; the program quits by itself afterwards (not timed).
double time_to_expose(const char* program)
{
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string seen;
    char buffer[64];
    while (seen.find('\n') == std::string::npos) {
        ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    const auto end = std::chrono::steady_clock::now();
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (seen != "exposed\n" || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return std::chrono::duration<double>(end - start).count();
}

void run(benchmark::State& state, const char* program)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (auto _ : state)
        state.SetIterationTime(time_to_expose(program));
}

void BM_TavrikDemoToFirstExpose(benchmark::State& state)
{
    run(state, TAVRIK_STARTUP_TAVRIK);
}
BENCHMARK(BM_TavrikDemoToFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MinimalQtWindowToFirstExpose(benchmark::State& state)
{
    run(state, TAVRIK_STARTUP_MINIMAL);
}
BENCHMARK(BM_MinimalQtWindowToFirstExpose)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
