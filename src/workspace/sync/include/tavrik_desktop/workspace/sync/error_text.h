// The sentence a user sees for a failure of the sync client, the server or
// the disk: the known English texts become fixed sentences of the interface
// (through locale::tr), every other text passes unchanged.
#pragma once

#include "tavrik_sync/error.h"

#include <string>
#include <string_view>

namespace tavrik_common {
struct Error;
}
namespace tavrik_core {
class CoreError;
}

namespace tavrik_desktop::workspace::sync {

// The sentence for a display text. Never fails.
std::string string(std::string_view text);
// The same for the errors' display texts: a library error's message (I/O
// and JSON errors carry the system's text, the JSON reader's with its line
// and column), the sync client's message, a notebook service's text.
std::string string(tavrik_common::Error error);
std::string string(tavrik_sync::Error error);
std::string string(tavrik_core::CoreError error);

// The result, its failure's text made the user's sentence.
template<typename T>
tavrik_sync::Result<T> in_words(tavrik_sync::Result<T> result)
{
    if (!result)
        return tavrik_sync::Error(string(std::move(result).error()));
    return result;
}

} // namespace tavrik_desktop::workspace::sync
