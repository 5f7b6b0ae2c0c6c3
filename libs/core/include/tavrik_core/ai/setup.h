// The shell script that sets an AI command-line client up for the local MCP
// server: installs the skill file that tells the model how to use the
// tools, then registers the server with the client. Only builds text.
#pragma once

#include "tavrik_common/result.h"

#include <string>
#include <string_view>

namespace tavrik_core::ai {

// The script for "claude" or "codex" (exact, case-sensitive): a subshell
// from "(" to ")", no final line feed. Invalid input "Unknown AI client"
// for any other id.
tavrik_common::Result<std::string> setup_command(std::string_view client);

// The skill file the scripts write, byte for byte (it ends in a line feed).
std::string_view skill_text();

} // namespace tavrik_core::ai
