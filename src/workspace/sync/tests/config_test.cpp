/*
 * Checks how SyncConfig reads sync.json, writes it back and answers which paths are bound or
 * writable. Load cases put raw text in the file and compare the result with an entry count or a
 * fragment of the error message; save cases compare the exact text left on disk. The path and role
 * cases query a config built in memory.
 */
#include "tavrik_desktop/workspace/sync/config.h"

#include "support.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::sync;
using testing::read_file;
using testing::write_file;

class SyncConfigTest : public QObject {
    Q_OBJECT
    testing::Folders m_folders;
    std::filesystem::path file() const { return m_folders.settings / "sync.json"; }

private slots:
    // Qt Test calls this before each test function and again for each data row. Removing the whole
    // folder also clears sync.json.unreadable, which would otherwise outlive the case that made
    // it.
    void init()
    {
        std::filesystem::remove_all(m_folders.settings);
        m_folders.install();
    }

    void load_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty object") << "{}" << 0 << "";
        QTest::newRow("extra top-level member") << "{\"version\":3,\"bindings\":[]}" << 0 << "";
        QTest::newRow("extra entry member")
            << "{\"bindings\":[{\"root\":\"/n/a\",\"user\":\"u\",\"remote\":\"r\",\"role\":\"editor\",\"x\":1}]}" << 1 << "";
        QTest::newRow("two entries")
            << "{\"bindings\":[{\"root\":\"/n/a\",\"user\":\"u\",\"remote\":\"r\",\"role\":\"editor\"},"
               "{\"root\":\"/n/a\",\"user\":\"v\",\"remote\":\"r\",\"role\":\"viewer\"}]}"
            << 2 << "";
        QTest::newRow("no role") << "{\"bindings\":[\n  {\"root\":\"/n/a\",\"user\":\"u\",\"remote\":\"r\"}]}" << 0
                                 << "missing field `role` at line 2 column 3";
        QTest::newRow("user twice")
            << "{\"bindings\":[{\"root\":\"/n/a\",\"user\":\"u\",\"user\":\"v\",\"remote\":\"r\",\"role\":\"editor\"}]}" << 0
            << "duplicate field `user`";
        QTest::newRow("numeric remote")
            << "{\"bindings\":[{\"root\":\"/n/a\",\"user\":\"u\",\"remote\":7,\"role\":\"editor\"}]}" << 0 << "integer `7`";
        QTest::newRow("not JSON") << "{\"bindings\":" << 0 << "line 1";
        QTest::newRow("bindings not a list") << "{\"bindings\":{}}" << 0 << "expected a sequence";
    }

    void load()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, error);
        write_file(file(), text.toStdString());
        auto config = SyncConfig::load(file());
        if (error.isEmpty()) {
            QVERIFY2(config.has_value(), config ? "" : config.error().message.c_str());
            QCOMPARE(int(config->bindings.size()), count);
        } else {
            QVERIFY(!config);
            QVERIFY2(config.error().message.find(error.toStdString()) != std::string::npos,
                config.error().message.c_str());
        }
    }

    // A missing file is a valid empty config, not an error, and loading must not create it.
    void a_missing_file_has_no_bindings()
    {
        auto config = SyncConfig::load(file());
        QVERIFY(config.has_value());
        QVERIFY(config->bindings.empty());
        QVERIFY(config->writable("/anything"));
        QVERIFY(!std::filesystem::exists(file()));
    }

    void saves_and_reads_back()
    {
        const SyncConfig config { { { "/n/a", "u1", "5b1d", "editor" }, { "/n/ä b", "u2", "77", "viewer" } } };
        QVERIFY(config.save(file()).has_value());
        // The full text is pinned: two-space indent, members in the order root, user, remote,
        // role, ä written as UTF-8 rather than escaped, and no newline at the end.
        QCOMPARE(read_file(file()),
            std::string("{\n  \"bindings\": [\n    {\n      \"root\": \"/n/a\",\n      \"user\": \"u1\",\n"
                        "      \"remote\": \"5b1d\",\n      \"role\": \"editor\"\n    },\n    {\n"
                        "      \"root\": \"/n/ä b\",\n      \"user\": \"u2\",\n      \"remote\": \"77\",\n"
                        "      \"role\": \"viewer\"\n    }\n  ]\n}"));
        auto loaded = SyncConfig::load(file());
        QVERIFY(loaded.has_value());
        QCOMPARE(*loaded, config);
    }

    void saving_none_writes_three_lines()
    {
        QVERIFY(SyncConfig {}.save(file()).has_value());
        QCOMPARE(read_file(file()), std::string("{\n  \"bindings\": []\n}"));
    }

    void a_root_that_is_not_utf8_is_refused()
    {
        write_file(file(), "{}");
        // The byte 0xff never occurs in UTF-8, so this root cannot be stored as JSON text. The {}
        // written beforehand shows that a refused save leaves the old file as it was.
        const SyncConfig config { { { std::string("/n/\xff"), "u", "r", "editor" } } };
        auto saved = config.save(file());
        QVERIFY(!saved);
        QCOMPARE(saved.error().message, std::string(INVALID_ROOT));
        QCOMPARE(read_file(file()), std::string("{}"));
    }

    // A failed load alone does not decide whether a copy is kept; the text on disk at the time of
    // the save does. In the first half the broken text is still there and ends up in
    // sync.json.unreadable. In the second it has become {} after the failed load, and the save
    // makes no copy.
    void an_unreadable_file_is_kept_before_it_is_replaced()
    {
        const std::string broken = "{\"bindings\":[{\"root\":\"/n/a\"}]}";
        write_file(file(), broken);
        QVERIFY(!SyncConfig::load(file()));
        QVERIFY(SyncConfig {}.save(file()).has_value());
        QCOMPARE(read_file(m_folders.settings / "sync.json.unreadable"), broken);

        // Another writer repaired it first: nothing of the broken text is left to keep.
        std::filesystem::remove(m_folders.settings / "sync.json.unreadable");
        write_file(file(), broken);
        QVERIFY(!SyncConfig::load(file()));
        write_file(file(), "{}");
        QVERIFY(SyncConfig {}.save(file()).has_value());
        QVERIFY(!std::filesystem::exists(m_folders.settings / "sync.json.unreadable"));
    }

    void paths_compare_by_component_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("trailing separator") << "/n/A" << "/n/A/" << true;
        QTest::newRow("doubled separator") << "/n/A" << "/n//A" << true;
        QTest::newRow("dot component") << "/n/A" << "/n/./A" << true;
        QTest::newRow("case") << "/n/A" << "/n/a" << false;
        QTest::newRow("backslash is a name character") << "/n/a\\b" << "/n/a/b" << false;
        QTest::newRow("backslash itself") << "/n/a\\b" << "/n/a\\b/" << true;
        QTest::newRow("dot name") << "/n/.a" << "/n/a" << false;
        // Dot components and extra separators are dropped, but a dot dot stays: /n/../a need not
        // be /a when /n is a symbolic link.
        QTest::newRow("dot dot kept") << "/n/../a" << "/a" << false;
    }

    void paths_compare_by_component()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        const SyncConfig config { { { a.toStdString(), "u", "r", "viewer" } } };
        QCOMPARE(config.binds(b.toStdString()), same);
        // The one binding is a viewer's, so a bound path is read-only and an unbound one writable;
        // that makes writable the exact opposite of binds here.
        QCOMPARE(config.writable(b.toStdString()), !same);
    }

    // The first binding for the root decides: editor before viewer gives true, viewer before
    // editor gives false. The role is compared exactly, so Viewer, an empty role and owner all
    // leave the root writable.
    void writable_data()
    {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<bool>("writable");
        QTest::newRow("viewer") << QStringList { "viewer" } << false;
        QTest::newRow("editor then viewer") << QStringList { "editor", "viewer" } << true;
        QTest::newRow("viewer then editor") << QStringList { "viewer", "editor" } << false;
        QTest::newRow("capitalised") << QStringList { "Viewer" } << true;
        QTest::newRow("empty") << QStringList { "" } << true;
        QTest::newRow("owner") << QStringList { "owner" } << true;
    }

    void writable()
    {
        QFETCH(QStringList, roles);
        QFETCH(bool, writable);
        // This viewer entry for another root comes first, so a lookup that skipped the comparison
        // of roots would find /n/a read-only and fail the rows that expect true.
        SyncConfig config { { { "/n/other", "u", "r", "viewer" } } };
        for (const auto& role : roles)
            config.bindings.push_back({ "/n/a", "u", "r", role.toStdString() });
        QCOMPARE(config.writable("/n/a"), writable);
        QVERIFY(config.writable("/n/b"));
    }
};

static testing::Registration<SyncConfigTest> sync_config_test_registration;
#include "config_test.moc"
