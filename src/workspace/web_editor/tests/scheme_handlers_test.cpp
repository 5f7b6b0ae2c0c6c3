/*
 * Exercises the editor's two URL handlers: one answers with page texts held in memory, the other
 * with picture files read from a notebook folder. The tests of hosts, labels and encoding pass
 * literal strings, while the asset tests build a real tree on disk, because links and directories
 * can only be told apart there. A request for a picture passes through two steps, and both are
 * tested alone before the handler joins them: the URL is split into a label and a rest, then the
 * rest is decoded and looked up under the root. Refusals are compared with the whole not_found()
 * response, so a different body or header also fails.
 */
#include "tavrik_desktop/workspace/web_editor/scheme_handlers.h"

#include "tavrik_desktop/workspace/web_editor/schemes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace tavrik_desktop::workspace::web_editor {
namespace {

namespace fs = std::filesystem;

// Owns a directory for the object's lifetime; the whole tree under it goes with the object.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::random_device device;
        m_path = fs::temp_directory_path() / ("tavrik-web-editor-" + std::to_string(device()) + std::to_string(device()));
        fs::create_directories(m_path);
        // Needs the directory to exist, so it follows the creation. It resolves links in the
        // system's temporary path, leaving the fixture's own links as the ones under test.
        m_path = fs::canonical(m_path);
    }
    ~TemporaryFolder()
    {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the test run.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of the statement, so the bytes are on file before
    // the caller goes on. Binary mode prevents newline translation.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(EditorScheme, ServesThePageItsSheetAndScriptOnly)
{
    EditorSchemeHandler handler("<html>", "body{}", "console.log(1)");
    struct Case {
        std::optional<std::string_view> host;
        std::string_view path;
        int status;
        std::string_view type;
        std::string_view body;
    };
    // Matching is exact: letter case, a trailing slash or a bare "/" each lead to a refusal, and
    // so does a URL with no host.
    const Case cases[] = {
        { "localhost", "/index.html", 200, "text/html; charset=utf-8", "<html>" },
        { "localhost", "/editor.css", 200, "text/css; charset=utf-8", "body{}" },
        { "localhost", "/editor.js", 200, "text/javascript; charset=utf-8", "console.log(1)" },
        { "localhost", "/Index.html", 404, "", "" },
        { "localhost", "/", 404, "", "" },
        { "localhost", "", 404, "", "" },
        { "localhost", "/editor.js.map", 404, "", "" },
        { "localhost", "/index.html/", 404, "", "" },
        { "example.com", "/index.html", 404, "", "" },
        { "Localhost", "/index.html", 404, "", "" },
        { std::nullopt, "/index.html", 404, "", "" },
    };
    for (const Case& c : cases) {
        Response response = handler.respond(c.host, c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        if (c.status == 200) {
            using Headers = std::vector<std::pair<std::string, std::string>>;
            // Vector equality also fixes the order of the headers and rules out extra ones.
            EXPECT_EQ(response.headers, (Headers { { "Content-Type", std::string(c.type) }, { "Cache-Control", "no-store" } }));
        } else {
            EXPECT_EQ(response, not_found()) << c.path;
        }
    }
}

TEST(EditorScheme, AnswersOnlyUnderItsPagesHost)
{
    EditorSchemeHandler handler("<html>", "body{}", "console.log(1)", "p0123456789abcdef");
    EXPECT_EQ(handler.respond("p0123456789abcdef", "/index.html").status, 200);
    EXPECT_EQ(handler.respond("localhost", "/index.html"), not_found());
    // Differs from the handler's host in the last character alone, so comparing a prefix would not
    // pass.
    EXPECT_EQ(handler.respond("p0123456789abcdee", "/index.html"), not_found());
}

TEST(AssetScheme, LocationSplitsTheLabelFromTheRest)
{
    EXPECT_EQ(asset_location("p01", "/label/a.png", "p01"), (AssetLocation { "label", "a.png" }));
    EXPECT_EQ(asset_location("localhost", "/label/a.png", "p01"), std::nullopt);
    // The split is at the first slash after the label; later slashes stay in the rest.
    EXPECT_EQ(asset_location("localhost", "/notebook-0123/a/b.png"), (AssetLocation { "notebook-0123", "a/b.png" }));
    // A run of leading slashes is skipped. The slash after the label is what makes a location,
    // even with an empty rest; "/label" without it gives none.
    EXPECT_EQ(asset_location("localhost", "///label/"), (AssetLocation { "label", "" }));
    EXPECT_EQ(asset_location("localhost", "/label"), std::nullopt);
    EXPECT_EQ(asset_location("localhost", "/"), std::nullopt);
    EXPECT_EQ(asset_location("other", "/label/a.png"), std::nullopt);
    EXPECT_EQ(asset_location(std::nullopt, "/label/a.png"), std::nullopt);
}

TEST(AssetScheme, HostLabelIsStableAndShapedForAUrl)
{
    std::string label = asset_host("/home/user/Notes");
    // Nine characters of "notebook-" and sixteen hex digits. It must stop the test, since the
    // digit search below would find nothing, and so pass, on a label that is too short.
    ASSERT_EQ(label.size(), 9u + 16u);
    EXPECT_EQ(label.substr(0, 9), "notebook-");
    EXPECT_EQ(label.find_first_not_of("0123456789abcdef", 9), std::string::npos);
    // Doubled and trailing slashes and "." segments are normalised away before the label is made,
    // but letter case still counts.
    EXPECT_EQ(label, asset_host("/home/user//Notes/"));
    EXPECT_EQ(label, asset_host("/home/user/./Notes"));
    EXPECT_NE(label, asset_host("/home/user/notes"));
}

TEST(AssetScheme, EncodedPathKeepsOnlyLettersAndDigits)
{
    // Slashes stay as separators, and other characters are escaped per UTF-8 byte: "ó" is C3 B3,
    // so it becomes %C3%B3.
    EXPECT_EQ(encoded_path(fs::path("Projekty/Mój plan.md")), "Projekty/M%C3%B3j%20plan%2Emd");
    EXPECT_EQ(encoded_path(fs::path(".tavrik/images/image-1.png")), "%2Etavrik/images/image%2D1%2Epng");
    EXPECT_EQ(encoded_path(fs::path("")), "");
    EXPECT_EQ(encoded_path(fs::path("a_b+c%")), "a%5Fb%2Bc%25");
    auto note = tavrik_notebook::NotebookPath::make("Projekty\\Mój plan.md");
    ASSERT_TRUE(note);
    EXPECT_EQ(encoded_path(*note), "Projekty/M%C3%B3j%20plan%2Emd");
}

class AssetFiles : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Initialised from folder, so it has to be declared after it.
    fs::path root = folder.path() / "Notebook";

    void SetUp() override
    {
        write_file(root / "photo.png", "png-bytes");
        write_file(root / "Photo.JPG", "jpeg-bytes");
        write_file(root / "a" / "b.png", "nested");
        write_file(root / "a+b.png", "plus");
        write_file(root / "Mój plan.png", "unicode");
        write_file(root / ".tavrik" / "images" / "a.png", "stored");
        write_file(root / ".tavrik" / "history" / "a.png", "history");
        write_file(root / ".git" / "a.png", "git");
        write_file(root / "photos" / ".hidden.png", "hidden");
        write_file(root / "a.svg", "<svg/>");
        write_file(root / "a", "no extension");
        write_file(root / "a.", "dot");
        // Real pictures beside the notebook: a path that climbed out with ".." would find x.png
        // and be served, so the refusals are not just missing files.
        write_file(folder.path() / "outside.png", "outside");
        write_file(folder.path() / "x.png", "outside too");
        // A directory with a picture's name, to show that the extension alone is not enough.
        fs::create_directories(root / "x.png");
        fs::create_directories(root / "sub");
        // Two links lead out of the notebook, one to a file and one to a folder; the third stays
        // inside and is served.
        fs::create_symlink(folder.path() / "outside.png", root / "link.png");
        fs::create_symlink(folder.path(), root / "out");
        fs::create_symlink(root / "photo.png", root / "inner-link.png");
    }
};

TEST_F(AssetFiles, ServesPicturesOfTheNotebookAndRefusesEverythingElse)
{
    struct Case {
        std::string_view rest;
        std::string_view body; // empty: refused
        std::string_view type = "";
    };
    // The rest is percent-decoded before it is judged: "a%5Cb.png" becomes a\b.png, is read as
    // a/b.png and yields "nested". A ".." is refused even where it would land on a notebook file,
    // as in "sub/../photo.png".
    const Case cases[] = {
        { "photo.png", "png-bytes", "image/png" },
        { "photo%2Epng", "png-bytes", "image/png" },
        { "/photo.png", "png-bytes", "image/png" },
        { "Photo.JPG", "jpeg-bytes", "image/jpeg" },
        { "a//b.png", "nested", "image/png" },
        { "a/./b.png", "nested", "image/png" },
        { "a%5Cb.png", "nested", "image/png" },
        { "a+b.png", "plus", "image/png" },
        { "M%C3%B3j%20plan%2Epng", "unicode", "image/png" },
        { "%2Etavrik/images/a.png", "stored", "image/png" },
        { "inner-link.png", "png-bytes", "image/png" },
        { "%2E%2E/x.png", "" },
        { "../x.png", "" },
        { "sub/%2E%2E/x.png", "" },
        { "sub/../photo.png", "" },
        { "./photo.png", "" },
        { "C%3A/x.png", "" },
        { "%5Cx.png", "" },
        { "%FF.png", "" },
        { ".tavrik/history/a.png", "" },
        { ".TAVRIK/images/a.png", "" },
        { ".git/a.png", "" },
        { "photos/.hidden.png", "" },
        { "a.svg", "" },
        { "a", "" },
        { "a.", "" },
        { "x.png", "" },
        { "missing.png", "" },
        { "link.png", "" },
        { "out/outside.png", "" },
        { "", "" },
    };
    for (const Case& c : cases) {
        Response response = asset(root, c.rest);
        if (c.body.empty()) {
            EXPECT_EQ(response, not_found()) << c.rest;
            continue;
        }
        EXPECT_EQ(response.status, 200) << c.rest;
        EXPECT_EQ(response.body, c.body) << c.rest;
        using Headers = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(response.headers, (Headers { { "Content-Type", std::string(c.type) } })) << c.rest;
    }
    // With no root, even a name that exists in the fixture is refused.
    EXPECT_EQ(asset(std::nullopt, "photo.png"), not_found());
}

TEST_F(AssetFiles, HandlerServesOnlyTheMappedNotebook)
{
    // Shared with the handler, so each later set() changes its answers without building a new one.
    auto mapping = std::make_shared<AssetMapping>();
    AssetSchemeHandler handler(mapping);
    std::string label = asset_host(root);
    std::string path = "/" + label + "/photo.png";

    EXPECT_EQ(handler.respond("localhost", path), not_found()) << "before the first load";

    mapping->set({ label, root });
    EXPECT_EQ(handler.respond("localhost", path).body, "png-bytes");
    std::string upper = label;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(handler.respond("localhost", "/" + upper + "/photo.png"), not_found());
    EXPECT_EQ(handler.respond("localhost", "/" + asset_host(folder.path()) + "/photo.png"), not_found());
    EXPECT_EQ(handler.respond("elsewhere", path), not_found());

    // A later load names another notebook: the first one's label is refused.
    mapping->set({ asset_host(folder.path()), folder.path() });
    // Setting replaces the earlier pair. outside.png, refused under the first root, is now served
    // because the new root contains it.
    EXPECT_EQ(handler.respond("localhost", path), not_found());
    EXPECT_EQ(handler.respond("localhost", "/" + asset_host(folder.path()) + "/outside.png").body, "outside");
}

TEST(Schemes, OriginsComeFromTheSchemeNames)
{
    // The editor's origin comes first and the asset origin second; start_url builds on the first.
    EXPECT_EQ(scheme_origins(), (PageOrigins { "tavrik-editor://localhost", "tavrik-asset://localhost" }));
    EXPECT_EQ(secure_localhost_origins(), (PageOrigins { "https://tavrik-editor.localhost", "https://tavrik-asset.localhost" }));
    EXPECT_EQ(start_url(scheme_origins()), "tavrik-editor://localhost/index.html");
}

} // namespace
} // namespace tavrik_desktop::workspace::web_editor
