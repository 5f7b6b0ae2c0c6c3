#pragma once

#include <string>
#include <string_view>

namespace tavrik_desktop::workspace {

// Note text for read-only display: without its metadata comment lines and
// without a leading front-matter block ("---" lines around at least one line
// holding ":"), the body then left-trimmed. Anything else stays as it is.
std::string visible_note(std::string_view text);

} // namespace tavrik_desktop::workspace
