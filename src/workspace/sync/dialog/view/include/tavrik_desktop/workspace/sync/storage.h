// The storage figures as the dialog shows them: the byte text, the ring's
// geometry (pure, tested by numbers) and the card of the account page.
#pragma once

#include "tavrik_desktop/theme/palette.h"
#include "tavrik_sync/api.h"

#include <QtCore/QPointF>
#include <QtGui/QColor>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace::sync::storage {

// "999 B", "1.5 KB" ("1,5 KB" unless English is selected), "1000 KB",
// "2 GB": decimal units up to GB, one decimal digit, a ".0" dropped.
std::string format_bytes(std::uint64_t bytes);

inline constexpr int RING_BOX = 116;
inline constexpr double RING_RADIUS = 48;
inline constexpr double RING_STROKE = 11;

// One ring segment and legend row: its Polish label, its bytes, its colour.
struct Segment {
    std::string_view label;
    std::uint64_t bytes = 0;
    QColor colour;
};

// "Zeszyty", "Obrazy", "Pliki" and "Wolne miejsce" (the limit less what is
// used, 0 past the limit, in the border colour), in drawing order.
std::array<Segment, 4> segments(const tavrik_sync::api::StorageUsage& usage, const theme::Colours& colours);

// What the ring measures against: the larger of limit and use, 1 when both
// are 0.
std::uint64_t ring_total(const tavrik_sync::api::StorageUsage& usage);

// One stroked arc of the ring: the segment it draws and its polyline (the
// start, then ceil(sweep × 16) straight steps on the circle).
struct Arc {
    std::size_t segment = 0;
    std::vector<QPointF> points;
};

// The arcs of the segments around `centre`, clockwise from 12 o'clock on
// screen; segments of 0 bytes or a sweep under 0.0001 rad draw none.
std::vector<Arc> ring_arcs(const std::array<Segment, 4>& segments, std::uint64_t total, QPointF centre);

// The limit was reached (also with a limit of 0).
bool limit_reached(const tavrik_sync::api::StorageUsage& usage);

// The limit warning, in English when English is selected, else in Polish.
std::string_view limit_warning();

// The card: without a record "Trwa operacja…" while `loading`, else
// "Dane o zajętym miejscu są niedostępne."; with one the ring with the used
// amount and the limit, the legend and, at the limit, the warning.
QWidget* card(const std::optional<tavrik_sync::api::StorageUsage>& usage, bool loading,
    const theme::Colours& colours);

} // namespace tavrik_desktop::workspace::sync::storage
