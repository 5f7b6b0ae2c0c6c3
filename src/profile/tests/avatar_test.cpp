/*
 * Checks the avatar rules that can be tested without a widget: stored words, initials, picture
 * choice, artwork and labels. Most tests walk a table or AVATARS itself, so a new avatar is picked
 * up by the loops. The language set through store_english outlives a call, so the label test sets
 * it before reading labels and leaves it at false.
 */
#include "tavrik_desktop/profile/avatar.h"

#include "tavrik_desktop/locale/detail/tables.h"

#include <gtest/gtest.h>

using namespace tavrik_desktop::profile;

TEST(Avatar, WordsReadBackAndOthersAreRefused)
{
    for (Avatar avatar : AVATARS) {
        auto read = from_json(to_json(avatar));
        // ASSERT leaves the test here, so an empty result is not dereferenced below.
        ASSERT_TRUE(read) << word(avatar);
        EXPECT_EQ(*read, avatar);
    }
    EXPECT_EQ(word(Avatar::Coffee), "coffee");
    EXPECT_EQ(from_word("hammer").value(), Avatar::Hammer);
    // Matching is case-sensitive, and the error quotes the refused word before listing the
    // accepted ones.
    auto capital = from_word("Hammer");
    ASSERT_FALSE(capital);
    EXPECT_EQ(capital.error().kind, tavrik_common::ErrorKind::InvalidData);
    EXPECT_EQ(capital.error().message, "unknown variant `Hammer`, expected one of `initials`, `hammer`, `saw`, "
                                       "`laptop`, `paint`, `garden`, `abacus`, `coffee`, `vlogger`");
    EXPECT_FALSE(from_json(tavrik_common::Json(3)));
}

TEST(Avatar, InitialOfTheProfileName)
{
    struct Case {
        const char* name;
        const char* letter;
    };
    // A name with nothing but white space gives "N", and upper-casing may yield two letters. The
    // sharp s literal is split before "e" because a hex escape takes in every hex digit after it.
    const Case cases[] = {
        { "  \xC3\xA9lodie", "\xC3\x89" }, // é → É
        { "ala", "A" },
        { "", "N" },
        { " \t\n ", "N" },
        { "\xC3\x9F" "e", "SS" },          // ß → SS
        { "\xE3\x80\x80Zoe", "Z" },        // ideographic space is white space too
        { "7 days", "7" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(initial(c.name), c.letter) << c.name;
}

TEST(Avatar, BadgePicksThePictureBySizeAndScale)
{
    struct Case {
        Avatar avatar;
        double size;
        bool sidebar;
        double scale;
        const char* picture;
    };
    // In the sidebar, 1.5 already takes the @2x file while 1.0 and below take the plain one;
    // elsewhere even 2.0 keeps the main picture.
    const Case cases[] = {
        { Avatar::Coffee, 28, true, 1.5, "avatars/sidebar/coffee@2x.png" },
        { Avatar::Coffee, 28, true, 2.0, "avatars/sidebar/coffee@2x.png" },
        { Avatar::Coffee, 28, true, 1.0, "avatars/sidebar/coffee.png" },
        { Avatar::Coffee, 28, true, 0.75, "avatars/sidebar/coffee.png" },
        { Avatar::Coffee, 38, false, 2.0, "avatars/coffee.png" },
        { Avatar::Vlogger, 64, false, 1.0, "avatars/vlogger.png" },
    };
    for (const auto& c : cases) {
        auto b = badge(c.avatar, "Ala", c.size, c.sidebar, c.scale);
        ASSERT_TRUE(b.picture) << c.picture;
        EXPECT_EQ(*b.picture, c.picture);
        EXPECT_EQ(b.picture_size, c.size - 2);
        EXPECT_TRUE(b.letter.empty());
    }
    auto coffee = badge(Avatar::Coffee, "", 64, false, 1.0);
    EXPECT_EQ(coffee.picture_size, 62);
    EXPECT_EQ(coffee.tint, 0xB8875Eu);

    auto letter = badge(Avatar::Initials, " ola", 64, true, 2.0);
    EXPECT_FALSE(letter.picture);
    EXPECT_EQ(letter.letter, "O");
    EXPECT_DOUBLE_EQ(letter.font_size, 0.42 * 64);
}

TEST(Avatar, ArtworkOfEveryPictureAvatar)
{
    EXPECT_FALSE(assets(Avatar::Initials));
    // In AVATARS order without Initials, hence the index i - 1. A new avatar needs its colour at
    // the matching position, as the loop runs to the end of AVATARS.
    const std::uint32_t colours[] = { 0xEDA35C, 0x6BBF91, 0x9E87D9, 0x63ADDB, 0xCCB84D, 0xE37DAB, 0xB8875E, 0x4AB3AB };
    for (std::size_t i = 1; i < AVATARS.size(); ++i) {
        auto art = assets(AVATARS[i]);
        ASSERT_TRUE(art);
        std::string name(word(AVATARS[i]));
        EXPECT_EQ(art->colour, colours[i - 1]) << name;
        EXPECT_EQ(art->main.path, "avatars/" + name + ".png");
        EXPECT_EQ(art->sidebar.path, "avatars/sidebar/" + name + ".png");
        EXPECT_EQ(art->sidebar_2x.path, "avatars/sidebar/" + name + "@2x.png");
        // Every PNG file starts with these eight bytes.
        for (const auto& picture : { art->main, art->sidebar, art->sidebar_2x })
            EXPECT_EQ(picture.png.substr(0, 8), "\x89PNG\r\n\x1a\n") << picture.path;
    }
}

TEST(Avatar, LabelsFollowTheLanguage)
{
    using tavrik_desktop::locale::detail::store_english;
    store_english(false);
    EXPECT_EQ(label(Avatar::Hammer), "Majsterkowicz");
    EXPECT_EQ(label(Avatar::Initials), "Inicjał");
    store_english(true);
    // The built-in row, although the catalog maps the same Polish word to "Maker".
    EXPECT_EQ(label(Avatar::Hammer), "Builder");
    EXPECT_EQ(label(Avatar::Saw), "Maker");
    EXPECT_EQ(label(Avatar::Coffee), "Coffee lover");
    // The checks above are EXPECTs, which carry on after a failure, so this reset is still
    // reached.
    store_english(false);
}
