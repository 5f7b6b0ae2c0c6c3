// peak_rss OUTPUT PROGRAM [ARGS...]: runs the program with its standard
// output to /dev/null and writes its peak resident memory in KiB to OUTPUT;
// exits with the program's exit code. A process's peak counts the memory of
// the process it was started from (until it replaces itself with the
// program), so the benchmark measures through this small launcher instead of
// starting the program from its own large process.
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT PROGRAM [ARGS...]\n", argv[0]);
        return 125;
    }
    pid_t pid = ::fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 1);
        ::execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return 125;
    if (std::FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WEXITSTATUS(status);
}
