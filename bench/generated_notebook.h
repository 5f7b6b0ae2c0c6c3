// The generated notebook of the benchmarks at scale: `notes` notes spread over
// GENERATED_FOLDERS folders ("Folder <n % 100>/Note <n>.md"), each a heading
// and a paragraph, with GENERATED_TASKS task lines dealt over them in turn.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace bench_support {

inline constexpr int GENERATED_FOLDERS = 100;
inline constexpr int GENERATED_TASKS = 50000;

inline void write_generated_notebook(const std::filesystem::path& notebook, int notes)
{
    for (int f = 0; f < GENERATED_FOLDERS; ++f)
        std::filesystem::create_directories(notebook / ("Folder " + std::to_string(f)));
    for (int n = 0; n < notes; ++n) {
        std::ofstream out(notebook / ("Folder " + std::to_string(n % GENERATED_FOLDERS)) / ("Note " + std::to_string(n) + ".md"));
        out << "# Note " << n << "\n\nA paragraph of the note, long enough to read like one, with a few words more.\n\n";
        for (int t = n; t < GENERATED_TASKS; t += notes)
            out << "- [ ] Task " << t << " of note " << n << "\n";
    }
}

} // namespace bench_support
