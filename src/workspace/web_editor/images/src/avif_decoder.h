// AVIF pictures through libavif, for the re-encoding path of store_image():
// Qt has no AVIF reader of its own.
#pragma once

#include "tavrik_common/result.h"

#include <QtCore/QSize>
#include <QtGui/QImage>

#include <string_view>

namespace tavrik_desktop::workspace::web_editor::avif {

// The picture's size from its header, without decoding; libavif's text on
// failure.
tavrik_common::Result<QSize> read_size(std::string_view bytes);

// The first picture decoded to 8-bit RGBA (Format_RGBA8888); libavif's text
// on failure.
tavrik_common::Result<QImage> decode(std::string_view bytes);

} // namespace tavrik_desktop::workspace::web_editor::avif
