// Writes into the file named by the environment's TAVRIK_ARGUMENTS_OUT the
// program name, the blocked and ignored signal masks it started with (from
// /proc/self/status) and each argument after the program name, as its
// length, a colon and its bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

int main(int argc, char** argv)
{
    const char* out = std::getenv("TAVRIK_ARGUMENTS_OUT");
    if (!out)
        return 2;
    const std::string_view name = out;
    char temporary[4096];
    std::snprintf(temporary, sizeof temporary, "%s.part", out);
    std::FILE* file = std::fopen(temporary, "wb");
    if (!file)
        return 3;
    std::fprintf(file, "%s\n", argv[0]);
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
                std::fputs(line, file);
        }
        std::fclose(status);
    }
    for (int i = 1; i < argc; ++i) {
        std::fprintf(file, "%zu:", std::strlen(argv[i]));
        std::fwrite(argv[i], 1, std::strlen(argv[i]), file);
        std::fputc('\n', file);
    }
    std::fclose(file);
    // Whole or not at all, so that the test never reads half of it.
    return std::rename(temporary, name.data()) == 0 ? 0 : 4;
}
