// Named HTML character references, as Markdown decodes them in link
// destinations, titles and text ("&auml;" is "ä").
#pragma once

#include <optional>
#include <string_view>

namespace tavrik_core::links::detail {

// The text of the reference `name` (without "&" and ";"); none when HTML
// defines no such name. Case matters ("&AMP;" and "&amp;" both exist, "&Amp;" not).
std::optional<std::string_view> named_entity(std::string_view name);

} // namespace tavrik_core::links::detail
