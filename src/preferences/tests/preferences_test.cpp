/*
 * Checks the settings record against real files in a temporary folder: the exact bytes of a save,
 * the values after a load, and the full error messages with their positions. Most cases pass
 * through load_text, which writes a text to the settings path and loads it from there, so reading,
 * parsing and the field table are tested together. The last two tests need no file: one changes an
 * environment variable and puts it back, the other calls the word readers directly.
 */
#include "tavrik_desktop/preferences/preferences.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavrik_desktop::preferences;
using tavrik_common::ErrorKind;
using tavrik_desktop::profile::Avatar;
using tavrik_sync::profile::ProfileChanges;

namespace {

class PreferencesFile : public tavrik_testing::TempFolder {
protected:
    // Lies one folder below the root, so a save has to create that folder first.
    std::filesystem::path file() const { return root / "Tavrik Desktop" / "preferences.json"; }
    tavrik_common::Result<Preferences> load_text(const std::string& text)
    {
        write(file(), text);
        return Preferences::load(file());
    }
};

// The expected bytes, not just equal JSON: key order, indentation, {} for the empty map and no
// final line break all count. A new member or a changed default has to be entered here as well.
const char* DEFAULT_FILE = R"({
  "profile_name": null,
  "profile_account": null,
  "pending_profiles": {},
  "avatar": "initials",
  "theme": "dark",
  "liquid_glass": false,
  "accent": "pink",
  "editor_mode": "visual",
  "show_editor_modes": false,
  "note_font_size": 16,
  "note_font": "sans",
  "page_size": "automatic",
  "image_compression": "original",
  "note_header": true,
  "task_mode": "advanced",
  "task_add_hint": true,
  "notifications": false,
  "toast_position": "bottom_left",
  "language": "polish",
  "show_sidebar": true,
  "auto_merge": true
})";

} // namespace

TEST_F(PreferencesFile, MissingFileGivesTheDefaultsAndCreatesNothing)
{
    auto loaded = Preferences::load(file());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Preferences {});
    // An empty root shows that loading did not even create the settings folder.
    EXPECT_TRUE(names_in(root).empty());
    // An empty object takes another path to the same result: the file parses, but no key replaces
    // a default.
    EXPECT_EQ(load_text("{}").value(), Preferences {});
}

TEST_F(PreferencesFile, DefaultRecordIsWrittenWholeInOrder)
{
    ASSERT_TRUE(Preferences {}.save(file()));
    EXPECT_EQ(read(file()), DEFAULT_FILE);
    EXPECT_EQ(Preferences::load(file()).value(), Preferences {});
}

// Each member gets a value other than its default, so one forgotten in the table would come back
// as the default and fail the comparison. The enumerations use their last word, which also checks
// the far end of each list.
TEST_F(PreferencesFile, EveryFieldRoundTrips)
{
    Preferences p;
    p.profile_name = "Zofia „Zosia” Nowak";
    p.profile_account = "https://sync.example\nuser-7";
    // Inserted before the "a" account on purpose, so that the order checked below cannot come from
    // insertion.
    p.pending_profiles["https://b.example\nu2"] = ProfileChanges { std::nullopt, "teal", std::nullopt };
    p.pending_profiles["https://a.example\nu1"] = ProfileChanges { "Zosia", std::nullopt, "coffee" };
    p.avatar = Avatar::Vlogger;
    p.theme = ThemePreference::Automatic;
    p.liquid_glass = true;
    p.accent = Accent::Red;
    p.editor_mode = EditorMode::Markdown;
    p.show_editor_modes = true;
    // The upper limit itself; anything larger would be clamped by the load and the records would
    // differ.
    p.note_font_size = 24;
    p.note_font = NoteFont::Mono;
    p.page_size = PageSize::Letter;
    p.image_compression = ImageCompression::JpegSmall;
    p.note_header = false;
    p.task_mode = TaskMode::Simple;
    p.task_add_hint = false;
    p.notifications = true;
    p.toast_position = ToastPosition::TopRight;
    p.language = Language::English;
    p.show_sidebar = false;
    p.auto_merge = false;
    ASSERT_TRUE(p.save(file()));
    EXPECT_EQ(Preferences::load(file()).value(), p);

    std::string text = read(file());
    // Account keys in byte order whatever the order of insertion, line feeds escaped.
    auto a = text.find("\"https://a.example\\nu1\": {\n      \"name\": \"Zosia\",\n      \"avatar\": \"coffee\"\n    }");
    // This entry sets only the accent, and the expected text shows that unset changes are left
    // out, not written as null.
    auto b = text.find("\"https://b.example\\nu2\": {\n      \"accent\": \"teal\"\n    }");
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_NE(text.find("\"image_compression\": \"jpeg_small\""), std::string::npos);
    EXPECT_NE(text.find("\"toast_position\": \"top_right\""), std::string::npos);
}

TEST_F(PreferencesFile, FontSizeIsClampedOnReadingOnly)
{
    struct Case {
        const char* value;
        int read;
    };
    // 0 and 255 are the ends of what the reader accepts, 12 and 24 the ends of the clamp, and 8
    // and 40 lie just outside it; 17 shows that a value in between is left alone.
    const Case cases[] = { { "8", 12 }, { "0", 12 }, { "12", 12 }, { "17", 17 }, { "24", 24 }, { "40", 24 }, { "255", 24 } };
    for (const auto& c : cases) {
        auto loaded = load_text(std::string("{\"note_font_size\": ") + c.value + "}");
        ASSERT_TRUE(loaded) << c.value;
        EXPECT_EQ(loaded->note_font_size, c.read) << c.value;
    }
    Preferences big;
    // The save writes 30 unchanged, and only the load that follows brings it down to 24.
    big.note_font_size = 30;
    ASSERT_TRUE(big.save(file()));
    EXPECT_NE(read(file()).find("\"note_font_size\": 30,"), std::string::npos);
    EXPECT_EQ(Preferences::load(file())->note_font_size, 24);
}

TEST_F(PreferencesFile, ValuesAndShapesThatFailTheLoad)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and point at the first character of the refused value:
    // {"note_font_size": takes 19 characters with its blank, so the number stands at column 20. A
    // repeated key is reported at the second key, and a truncated text one past its last
    // character, so 16 characters give column 17.
    const Case cases[] = {
        { "{\"note_font_size\": 300}", "invalid value: integer `300`, expected u8 at line 1 column 20" },
        { "{\"note_font_size\": -1}", "invalid value: integer `-1`, expected u8 at line 1 column 20" },
        { "{\"note_font_size\": 16.5}", "invalid type: floating point `16.5`, expected u8 at line 1 column 20" },
        { "{\"note_font_size\": \"16\"}", "invalid type: string \"16\", expected u8 at line 1 column 20" },
        { "{\n  \"theme\": \"Dark\"\n}",
            "unknown variant `Dark`, expected one of `light`, `dark`, `automatic` at line 2 column 12" },
        { "{\"theme\": \"system\"}", "unknown variant `system`, expected one of `light`, `dark`, `automatic` at line 1 column 11" },
        { "{\"theme\": null}", "invalid type: null, expected enum ThemePreference at line 1 column 11" },
        { "{\"liquid_glass\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 18" },
        { "{\"profile_name\": 5}", "invalid type: integer `5`, expected a string at line 1 column 18" },
        { "{\"avatar\": \"Hammer\"}", "unknown variant `Hammer`, expected one of `initials`, `hammer`, `saw`, `laptop`, "
                                      "`paint`, `garden`, `abacus`, `coffee`, `vlogger` at line 1 column 12" },
        { "{\"pending_profiles\": {\"k\": {\"name\": \"A\", \"colour\": \"red\"}}}",
            "unknown field `colour`, expected one of `name`, `accent`, `avatar` at line 1 column 28" },
        { "{\"pending_profiles\": []}", "invalid type: sequence, expected a map at line 1 column 22" },
        { "{\"accent\": \"red\", \"accent\": \"red\"}", "duplicate field `accent` at line 1 column 19" },
        { "\"dark\"", "invalid type: string \"dark\", expected struct Preferences at line 1 column 1" },
        { "null", "invalid type: null, expected struct Preferences at line 1 column 1" },
        { "", "unexpected end of file at line 1 column 1" },
        { "{\"theme\": \"dark\"", "unexpected end of file at line 1 column 17" },
    };
    for (const auto& c : cases) {
        auto loaded = load_text(c.text);
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_EQ(loaded.error().kind, ErrorKind::InvalidData) << c.text;
        // Compares the whole message, so a change of wording in the common reader or in the
        // profile code shows up here too.
        EXPECT_EQ(loaded.error().message, c.message) << c.text;
    }
    // A byte-order mark, a comment, a trailing comma, stray text and a surplus bracket. Only the
    // kind is compared, which leaves the reader free to word these messages.
    for (const char* malformed : { "\xEF\xBB\xBF{}", "{} // note", "{\"theme\": \"dark\",}", "{} x", "{}}" }) {
        auto loaded = load_text(malformed);
        ASSERT_FALSE(loaded) << malformed;
        EXPECT_EQ(loaded.error().kind, ErrorKind::InvalidData) << malformed;
    }
}

TEST_F(PreferencesFile, AcceptedForms)
{
    // Covers the object form of a word, an explicit null, an unknown key with nested content, and
    // keys out of table order: "accent" follows "profile_name" and "extra" here.
    auto loaded = load_text("{\"theme\": {\"light\": null}, \"profile_name\": null, \"extra\": [1, {\"x\": 2}],\n"
                            " \"accent\": \"teal\"}\n");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->theme, ThemePreference::Light);
    EXPECT_EQ(loaded->accent, Accent::Teal);
    EXPECT_FALSE(loaded->profile_name);
    // The unknown member is gone after the next save.
    ASSERT_TRUE(loaded->save(file()));
    // The load keeps nothing of an unknown key, so the save has nothing to write back.
    EXPECT_EQ(read(file()).find("extra"), std::string::npos);

    // The positional form: values in member order, missing ones defaulted.
    auto positional = load_text("[\"Ala\", null, {}, \"saw\", \"light\"]");
    ASSERT_TRUE(positional) << positional.error().message;
    EXPECT_EQ(positional->profile_name, "Ala");
    EXPECT_EQ(positional->avatar, Avatar::Saw);
    EXPECT_EQ(positional->theme, ThemePreference::Light);
    EXPECT_EQ(positional->accent, Accent::Pink);
    // Builds an array of 22 nulls, one more than the record has members.
    std::string surplus = "[";
    for (int i = 0; i < 22; ++i)
        surplus += i ? ", null" : "null";
    EXPECT_FALSE(load_text(surplus + "]"));
}

TEST_F(PreferencesFile, UnreadableFileIsTheSystemsError)
{
    // Puts a folder where the file should be: it exists, so the defaults for a missing file do not
    // apply, and the failure comes before any JSON is parsed. Unlike removed permission bits, this
    // also fails for the root user.
    std::filesystem::create_directories(file());
    auto loaded = Preferences::load(file());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().kind, ErrorKind::InvalidData);
}

TEST(PreferencesPath, InTheConfigurationFolder)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may overwrite or free the text that `old` points to; after that
    // `old` only tells whether the variable was set.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(Preferences::path(), std::filesystem::path("/tmp/cfg/Tavrik Desktop/preferences.json"));
    // An unset variable is unset again and not left empty, so later tests in the same process see
    // the environment as it was.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(PreferencesWords, OptionalLanguageOfOtherRecords)
{
    // nullptr converts to a JSON null and the literals below to JSON strings, so no text is parsed
    // here.
    EXPECT_EQ(optional_language_from_json(nullptr).value(), std::nullopt);
    EXPECT_EQ(optional_language_from_json("english").value(), Language::English);
    // Words are compared exactly, so the capital letter makes this an error and not an absent
    // language.
    EXPECT_FALSE(optional_language_from_json("English"));
    EXPECT_EQ(from_json<Accent>("purple").value(), Accent::Purple);
    EXPECT_FALSE(from_json<Accent>("powderPink"));
}
