/*
 * Checks which folder allocate_download picks and creates for a notebook: the wanted name if it is
 * free, Notebook if it cannot serve as a folder name, otherwise the name with a counter. A name is
 * taken if a folder, a binding or a journal in the settings already claims it.
 */
#include "tavrik_desktop/workspace/sync/download.h"

#include "tavrik_desktop/workspace/sync/auto_sync.h"

#include "support.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::sync;
namespace fs = std::filesystem;

// New local folders for downloaded notebooks.
class DownloadTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    fs::path m_base;
    fs::path m_settings;

    // A failure here ends the whole test program through qFatal, because QVERIFY returns without a
    // value and so cannot be used in a function that returns a path.
    fs::path allocate(const fs::path& parent, std::string_view name, const std::vector<Binding>& bindings = {})
    {
        auto made = download::allocate_download(parent, name, bindings, m_settings, "user-1", "remote-1");
        if (!made)
            qFatal("%s", made.error().message.c_str());
        return *made;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // Returned roots are canonical, so the base must be too; if the temporary folder lay
        // behind a symbolic link, the path comparisons would fail.
        m_base = fs::canonical(m_dir->path().toStdString());
        m_settings = m_base / "config";
    }

    void names_that_are_no_folder_name_become_notebook_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("hidden") << ".x";
        QTest::newRow("a separator") << "a/b";
        QTest::newRow("a parent step") << "..";
    }
    void names_that_are_no_folder_name_become_notebook()
    {
        QFETCH(QString, name);
        QCOMPARE(allocate(m_base, name.toStdString()), m_base / "Notebook");
        QVERIFY(fs::is_directory(m_base / "Notebook"));
        // Exactly one entry: no other folder was made on the way, and nothing was written below
        // m_settings, which lies in the same base.
        QCOMPARE(std::distance(fs::directory_iterator(m_base), fs::directory_iterator()), 1);
    }

    void taken_names_get_a_counter()
    {
        fs::create_directories(m_base / "Plans");
        QCOMPARE(allocate(m_base, "Plans"), m_base / "Plans (2)");
        QCOMPARE(allocate(m_base, "Plans"), m_base / "Plans (3)");
        QVERIFY(fs::is_empty(m_base / "Plans"));
    }

    void bound_paths_and_stale_replica_states_are_skipped()
    {
        // Neither path exists on disk. The binding reserves Plans although it belongs to another
        // user and remote; the journal for user-1 and remote-1 reserves Plans (2), so the search
        // ends at 3.
        const std::vector<Binding> bindings { Binding { m_base / "Plans", "someone", "other", "editor" } };
        testing::write_file(journal_path(m_settings, "user-1", "remote-1", m_base / "Plans (2)"), "{}");
        QCOMPARE(allocate(m_base, "Plans", bindings), m_base / "Plans (3)");
        QVERIFY(!fs::exists(m_base / "Plans"));
        QVERIFY(!fs::exists(m_base / "Plans (2)"));
    }

    void a_missing_parent_is_made_and_the_root_is_canonical()
    {
        fs::create_directories(m_base / "real");
        fs::create_symlink(m_base / "real", m_base / "link");
        const fs::path made = allocate(m_base / "link" / "deep" / "er", "Notes");
        QCOMPARE(made, m_base / "real" / "deep" / "er" / "Notes");
        QVERIFY(fs::is_directory(made));
    }

    void a_parent_that_cannot_be_made_is_an_error()
    {
        testing::write_file(m_base / "file", "x");
        // Called directly, since the helper would abort on the expected error: a folder cannot be
        // made below a regular file.
        auto made = download::allocate_download(m_base / "file" / "sub", "Notes", {}, m_settings, "u", "r");
        QVERIFY(!made);
        QVERIFY(!made.error().message.empty());
    }
};

namespace {
testing::Registration<DownloadTest> download_registration;
} // namespace

#include "download_test.moc"
