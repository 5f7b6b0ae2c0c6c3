// merge_file MINE BASE THEIRS: the three-way line merge as a process, with
// the argument order of `git merge-file -p`. Writes the merged text to
// standard output and exits 0, or exits 1 when the changes cannot be merged
// (2 when a file cannot be read).
#include "tavrik_storage/merge.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

std::optional<std::string> read(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MINE BASE THEIRS\n", argv[0]);
        return 2;
    }
    auto mine = read(argv[1]);
    auto base = read(argv[2]);
    auto theirs = read(argv[3]);
    if (!mine || !base || !theirs) {
        std::fprintf(stderr, "cannot read the input files\n");
        return 2;
    }
    auto merged = tavrik_storage::merge::automatic(*base, *mine, *theirs);
    if (!merged)
        return 1;
    std::fwrite(merged->data(), 1, merged->size(), stdout);
    return 0;
}
