/*
 * Checks the configuration and data folders against tables of environment values. For each case
 * the two variables involved are set or cleared by scoped objects, the function is called, and the
 * former values come back before the next case. The environment is shared by the whole process, so
 * these tests must not run beside threads that read or change it.
 */
#include "tavrik_platform/xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears a variable for one scope.
class ScopedVariable {
public:
    // A null value clears the variable, which is not the same as setting it to an empty string.
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied because setenv and unsetenv may invalidate the pointer getenv
        // gave.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty m_old means the variable did not exist before, so it is removed rather than set to
    // "".
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(Xdg, ConfigHomeFromTheVariableOrHome)
{
    struct Case {
        const char* config;
        const char* home;
        std::optional<std::string> expected;
    };
    // Relative, empty and unset values all fall back to HOME; a relative HOME is refused too and
    // leaves no answer.
    const Case cases[] = {
        { "/x/config", "/home/a", "/x/config" },
        { "relative/config", "/home/a", "/home/a/.config" },
        { "", "/home/a", "/home/a/.config" },
        { nullptr, "/home/a", "/home/a/.config" },
        { nullptr, "home/a", std::nullopt },
        { nullptr, nullptr, std::nullopt },
    };
    for (const auto& c : cases) {
        ScopedVariable config("XDG_CONFIG_HOME", c.config);
        ScopedVariable home("HOME", c.home);
        auto found = tavrik_platform::xdg::config_home();
        // The path is turned into an optional string so that a missing result compares with
        // nullopt.
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.expected)
            << (c.config ? c.config : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

TEST(Xdg, DataHomeFromTheVariableOrHome)
{
    struct Case {
        const char* data;
        const char* home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "/x/data", "/home/a", "/x/data" },
        { "relative/data", "/home/a", "/home/a/.local/share" },
        { nullptr, "/home/a", "/home/a/.local/share" },
        { nullptr, nullptr, std::nullopt },
    };
    for (const auto& c : cases) {
        // Both objects end with the loop body, so one case's values never reach the next.
        ScopedVariable data("XDG_DATA_HOME", c.data);
        ScopedVariable home("HOME", c.home);
        auto found = tavrik_platform::xdg::data_home();
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.expected)
            << (c.data ? c.data : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}
