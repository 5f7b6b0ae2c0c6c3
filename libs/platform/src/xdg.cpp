/*
 * Works out the user's configuration and data folders from the environment: an absolute value of
 * the specific variable wins, else a fixed folder below an absolute HOME, else nothing; no folder
 * is created or checked for existence.
 */
#include "tavrik_platform/xdg.h"

#include <cstdlib>

namespace tavrik_platform::xdg {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value starts with its NUL, not a slash, so it counts as unset just as a relative
    // one does.
    if (!value || *value != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

// The rules say a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> folder(const char* variable, const char* below_home)
{
    if (auto set = absolute_variable(variable))
        return set;
    if (auto home = absolute_variable("HOME"))
        return *home / below_home;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> config_home()
{
    return folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_home()
{
    return folder("XDG_DATA_HOME", ".local/share");
}

} // namespace tavrik_platform::xdg
