// The per-user folders of the XDG base directory rules.
#pragma once

#include <filesystem>
#include <optional>

namespace tavrik_platform::xdg {

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config
// when HOME is absolute; nothing when neither serves. Reads the environment
// only: nothing is created or looked at on the disk.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME, else $HOME/.local/share, by the same rules.
std::optional<std::filesystem::path> data_home();

} // namespace tavrik_platform::xdg
