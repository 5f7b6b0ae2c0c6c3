// sync_execute_peak_tool execute|direct REQUEST_FILE: one idle "sync" of the
// replica the request names, through the command interface or through the
// direct calls, for peak_rss to measure in a process of its own. Exits 1
// on failure.
#include "tavrik_common/json.h"
#include "tavrik_platform/file.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/execute.h"
#include "tavrik_sync/replica.h"

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    auto text = tavrik_platform::read_regular_file(argv[2]);
    if (!text)
        return 1;
    if (std::string_view(argv[1]) == "execute") {
        auto answer = tavrik_sync::execute(*text);
        if (!answer)
            std::fprintf(stderr, "%s\n", answer.error().message.c_str());
        return answer ? 0 : 1;
    }
    const auto request = tavrik_common::parse_json(*text).value();
    auto account = tavrik_sync::api::Account::from_json(request["account"]);
    if (!account)
        return 1;
    auto api = tavrik_sync::api::Api::create(*account);
    if (!api)
        return 1;
    auto replica = tavrik_sync::replica::Replica::open_with_local_io(request["root"].get<std::string>(),
        request["state"].get<std::string>(), *api, request["notebook_id"].get<std::string>(),
        request["role"].get<std::string>(), nullptr);
    if (!replica)
        return 1;
    auto report = replica->sync(*api);
    if (!report)
        std::fprintf(stderr, "%s\n", report.error().message.c_str());
    return report ? 0 : 1;
}
