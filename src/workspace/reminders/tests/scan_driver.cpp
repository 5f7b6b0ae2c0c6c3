// reminder_scan_driver <configuration folder> <log>: one reminder pass over
// the notebooks that folder's "workspace.json" records, at a fixed instant
// in Europe/Warsaw; each notification is appended to the log as one line
// "<title>\t<body>". Prints the pass's error and exits 1 when it fails.
#include "tavrik_desktop/workspace/reminders/scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace local_reminders = tavrik_desktop::workspace::local_reminders;

namespace {

class LogNotifier final : public local_reminders::Notifier {
public:
    explicit LogNotifier(std::string path) : m_path(std::move(path)) {}
    tavrik_common::VoidResult register_identity() override { return {}; }
    tavrik_common::VoidResult check() override { return {}; }
    tavrik_common::VoidResult send(std::string_view title, std::string_view body) override
    {
        // One write of one line with O_APPEND: lines of two drivers never mix.
        std::string line = std::string(title) + "\t" + std::string(body) + "\n";
        int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size()))
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "cannot write the log");
        ::close(fd);
        return {};
    }

private:
    std::string m_path;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: reminder_scan_driver <configuration folder> <log>\n";
        return 2;
    }
    LogNotifier notifier(argv[2]);
    local_reminders::ScanContext context;
    context.preferences_path = std::filesystem::path(argv[1]) / "preferences.json";
    // 2025-03-05 09:00:30 in Warsaw (UTC+1).
    context.now = [] { return std::int64_t(1741161630); };
    context.zone = *tavrik_common::local_time::Zone::named("Europe/Warsaw");
    context.notifier = &notifier;
    auto result = local_reminders::scan({}, false, context);
    if (!result) {
        std::cerr << result.error().message << "\n";
        return 1;
    }
    return 0;
}
