// The profile avatar: the initial of the profile name, or one of eight
// pictures on a tinted round badge. No Qt here: the preferences store the
// avatar and the badge is described as plain values (badge.h draws it).
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::profile {

enum class Avatar : std::uint8_t {
    Initials,
    Hammer,
    Saw,
    Laptop,
    Paint,
    Garden,
    Abacus,
    Coffee,
    Vlogger,
};

inline constexpr std::array<Avatar, 9> AVATARS = { Avatar::Initials, Avatar::Hammer, Avatar::Saw,
    Avatar::Laptop, Avatar::Paint, Avatar::Garden, Avatar::Abacus, Avatar::Coffee, Avatar::Vlogger };

// The stored word ("initials", "hammer", ...), as in the preferences file
// and the sync server's profile.
std::string_view word(Avatar avatar);
// Exact words only; otherwise invalid data "unknown variant `w`, expected
// one of" the nine words in order.
tavrik_common::Result<Avatar> from_word(std::string_view word);
tavrik_common::Json to_json(Avatar avatar);
// A JSON string holding the word (or the one-member object form of a unit
// variant); other values fail with invalid data.
tavrik_common::Result<Avatar> from_json(const tavrik_common::Json& value);

// The display name through locale::tr (Polish while Polish is selected).
std::string_view label(Avatar avatar);

struct Picture {
    std::string_view path; // asset path, e.g. "avatars/sidebar/coffee@2x.png"
    std::string_view png;  // the bytes, in the program's read-only data
};

struct Artwork {
    std::uint32_t colour = 0; // 0xRRGGBB, the badge's tint
    Picture main;             // 128 × 128
    Picture sidebar;          // 26 × 26
    Picture sidebar_2x;       // 52 × 52
};

// The badge colour and the three pictures of a picture avatar; nothing for
// the initials avatar.
std::optional<Artwork> assets(Avatar avatar);

// What the badge shows, worked out without drawing.
struct Badge {
    double size = 0;              // side of the round badge, logical pixels
    // Initials: the letter, drawn in the sidebar accent foreground on the
    // sidebar accent colour at font size 0.42 × size, weight 600.
    std::string letter;
    // Picture avatars: the picture's path and side ((size − 2) px), on the
    // avatar's colour at 22 % opacity.
    std::optional<std::string_view> picture;
    double picture_size = 0;
    std::uint32_t tint = 0;
    double font_size = 0;
};

// The letter of the initials badge: the profile name without surrounding
// white space, its first character in upper case (which may be several
// characters, "ß" gives "SS"); "N" when nothing is left.
std::string initial(std::string_view profile_name);

// The badge for a size; `scale` (the window's scale factor) is read only
// with `sidebar`: above 1.0 the double-density sidebar picture is used.
Badge badge(Avatar avatar, std::string_view profile_name, double size, bool sidebar, double scale);

} // namespace tavrik_desktop::profile
