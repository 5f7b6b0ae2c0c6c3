// update_peak_tool OPERATION FOLDER: runs one operation of the update
// benchmark once on its release folder (update_release.h), for peak_rss.
// Operations: noop, sha256, copy, verify-stored, verify-deflated,
// apply-stored, apply-deflated.
#include "update_release.h"

#include <cstdio>
#include <cstring>

using namespace update_bench;

// Does one operation per process, so the peak memory measured for it holds nothing from another;
// exits 0 on success, 1 when the operation reports failure and 125 for a bad call.
int main(int argc, char** argv)
{
    if (argc != 3)
        return 125;
    const std::string operation = argv[1];
    const fs::path folder = argv[2];
    // Returns before touching the folder: report_peak subtracts this run's peak as the idle
    // baseline.
    if (operation == "noop")
        return 0;
    if (operation == "sha256")
        return sha256_of(folder / "stored" / "release.zip").size() == 64 ? 0 : 1;
    if (operation == "copy") {
        auto from = tavrik_platform::open_regular(folder / "stored" / "release.zip").expect("release");
        // The copy stays behind on exit, so an earlier one must go before the exclusive create.
        fs::remove(folder / "copy");
        auto to = tavrik_platform::create_exclusive(folder / "copy").expect("copy");
        std::vector<char> buffer(BUFFER);
        while (std::size_t n = from.read_some(buffer).expect("read"))
            (void)to.write_all(std::string_view(buffer.data(), n)).expect("write");
        (void)to.sync().expect("sync");
        return 0;
    }
    // "verify-stored" has its dash at 6, giving "stored"; without a dash, npos + 1 wraps to 0 and
    // the whole name falls through to 125.
    const std::string kind = operation.substr(operation.find('-') + 1);
    if (operation.starts_with("verify-")) {
        const std::string text = tavrik_update_testing::read_file(folder / kind / "latest.json");
        // The searched key, with its quotes and space, is 11 characters; 64 hex digits follow.
        const std::string digest = text.substr(text.find("\"sha256\": \"") + 11, 64);
        return update::verify_zip(folder / kind, digest) ? 0 : 1;
    }
    if (operation.starts_with("apply-")) {
        stage(folder, kind);
        auto updater = update::prepare(settings(folder)).expect("prepared");
        auto applied = (*updater).apply();
        // An error and a false result both exit 1, but only the error has a message.
        if (!applied) {
            std::fprintf(stderr, "apply: %s\n", applied.error().message.c_str());
            return 1;
        }
        return *applied ? 0 : 1;
    }
    return 125;
}
