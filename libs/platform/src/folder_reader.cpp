#include "tavrik_platform/folder_reader.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tavrik_platform {

FolderReader::FolderReader(const std::filesystem::path& root)
    : m_root(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
}

std::optional<std::string> FolderReader::read(std::span<const std::string_view> components, std::size_t most)
{
    if (!m_root.is_open() || components.empty())
        return std::nullopt;
    const std::size_t folders = components.size() - 1;
    std::size_t kept = 0;
    while (kept < m_chain.size() && kept < folders && m_chain[kept].name == components[kept])
        ++kept;
    m_chain.resize(kept);
    for (std::size_t i = kept; i < folders; ++i) {
        std::string name(components[i]);
        const int fd = ::openat(folder_fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        m_chain.push_back({ std::move(name), File(fd) });
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; the status below
    // refuses everything but a regular file before any read.
    const std::string name(components.back());
    File file(::openat(folder_fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open())
        return std::nullopt;
    auto status = file.status();
    if (!status || !status->is_regular() || status->size > most)
        return std::nullopt;
    // One byte past the size seen, so that the end is met in one read; more
    // only for a file that grew meanwhile, never past the limit.
    std::string text(static_cast<std::size_t>(status->size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > most)
                return std::nullopt;
            text.resize(text.size() > most / 2 ? most + 1 : text.size() * 2);
        }
        const ssize_t n = ::read(file.fd(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

} // namespace tavrik_platform
