// What the program writes to standard error while it lives: the stream is
// sent to a temporary file and given back by text() or at the end.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

namespace tavrik_desktop::workspace::testing {

class CapturedStderr {
public:
    CapturedStderr()
    {
        std::fflush(stderr);
        m_saved = dup(2);
        m_file = std::tmpfile();
        dup2(fileno(m_file), 2);
    }
    ~CapturedStderr()
    {
        restore();
        std::fclose(m_file);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text()
    {
        restore();
        std::rewind(m_file);
        std::string out;
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

} // namespace tavrik_desktop::workspace::testing
