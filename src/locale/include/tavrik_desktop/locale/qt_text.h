// UTF-8 text as Qt takes it. Part of the kit (links Qt Core).
#pragma once

#include <QtCore/QString>

#include <string_view>

namespace tavrik_desktop {

// `utf8` as a QString; bytes that are not UTF-8 become U+FFFD (as
// tavrik_common::unicode::lossy_utf8 replaces them). Any thread.
inline QString qt(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace tavrik_desktop
