// ai_asset_peak_tool open|tool|baseline NOTEBOOK ASSET: opens the notebook
// and then does nothing (open), answers read_asset for the asset path
// (tool), or reads the asset's file and encodes it once (baseline), for
// peak_rss to measure in a process of its own. Exits 1 on a failure.
#include "tavrik_common/digest.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_platform/file.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    auto notebook = tavrik_notebook::Notebook::open(argv[2]);
    if (!notebook)
        return 1;
    const std::string_view mode = argv[1];
    if (mode == "open")
        return 0;
    if (mode == "baseline") {
        auto bytes = tavrik_platform::read_regular_file(notebook->root() / argv[3]);
        if (!bytes)
            return 1;
        const std::string encoded = tavrik_common::base64_encode(*bytes);
        return encoded.empty() ? 1 : 0;
    }
    tavrik_common::Json params = { { "name", "read_asset" }, { "arguments", { { "path", argv[3] } } } };
    auto result = tavrik_core::ai::tools::call(params, *notebook);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    return (*result)["base64"].get_ref<const std::string&>().empty() ? 1 : 0;
}
