// The sign-in session file on any bytes: reading the account and its key
// never crashes, whatever the file holds.
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"

#include "tavrik_platform/file.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace desktop_sync = tavrik_desktop::workspace::sync;

namespace {

// Sets the ports up on the first call and afterwards only returns the folder. The harness gets its
// path through here, so the ports are in place before anything is loaded.
const std::filesystem::path& data_folder()
{
    static const std::filesystem::path folder = [] {
        // The process id keeps fuzzers running side by side from overwriting each other's session
        // file.
        auto data = std::filesystem::temp_directory_path() / ("sync-session-fuzz-" + std::to_string(getpid()));
        // Made in advance because opening a file stream does not create missing folders.
        std::filesystem::create_directories(data / "Tavrik Desktop" / "private");
        desktop_sync::SyncPorts ports = desktop_sync::default_sync_ports();
        ports.default_server = "https://sync.example.test";
        ports.settings_folder = [data] { return std::optional(data / "settings"); };
        ports.data_folder = [data] { return std::optional(data); };
        ports.protection = std::make_shared<desktop_sync::account::TokenProtection>(nullptr,
            desktop_sync::account::key_file_store(data / "Tavrik Desktop" / "private" / "sync-session.key"));
        // Discards the messages, which could otherwise be printed for a great many inputs.
        ports.standard_error = [](std::string_view) {};
        desktop_sync::set_sync_ports(std::move(ports));
        return data;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = data_folder() / "Tavrik Desktop" / "private" / "sync-session.json";
    {
        // Truncating leaves no bytes of a longer earlier input. The inner block closes the stream,
        // so the data is flushed before the loads read the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Going on after a failed write would test something other than this input.
        if (!out)
            std::abort();
    }
    (void)desktop_sync::account::load_account_key();
    (void)desktop_sync::account::load_account();
    return 0;
}
