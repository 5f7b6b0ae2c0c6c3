// The drag record: only the data of this process's drag in progress reads
// as a sidebar drag.
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"

#include <QtCore/QMimeData>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace tavrik_desktop::workspace::view::drag;

namespace {

// The root and label are fixed, so two of these drags differ only by path.
SidebarDrag note(const char* path)
{
    return SidebarDrag { SidebarDrag::Entry { "/notes", tavrik_notebook::NotebookPath::make(path).value(), "A", true } };
}

} // namespace

class SidebarDragTest : public QObject {
    Q_OBJECT

private slots:
    void only_the_drag_in_progress_reads()
    {
        DragRecord& record = DragRecord::global();
        QSignalSpy changes(&record, &DragRecord::changed);
        std::unique_ptr<QMimeData> first(record.begin(note("a.md")));
        QCOMPARE(record.read(first.get()), std::optional<SidebarDrag>(note("a.md")));
        QCOMPARE(record.current(), std::optional<SidebarDrag>(note("a.md")));

        // A later drag makes the earlier data stale.
        std::unique_ptr<QMimeData> second(record.begin(note("b.md")));
        // Its key still ends in ":1", while the record now expects ":2".
        QVERIFY(!record.read(first.get()));
        QCOMPARE(record.read(second.get()), std::optional<SidebarDrag>(note("b.md")));

        // Data made elsewhere: another nonce, no data, other types.
        QMimeData forged;
        // The serial is the right one, as this is the second begin() in the process, so the nonce
        // alone gives the data away.
        forged.setData(QString::fromLatin1(SIDEBAR_DRAG_MIME), "0123456789abcdef0123456789abcdef:2");
        QVERIFY(!record.read(&forged));
        QMimeData text;
        text.setText("a.md");
        QVERIFY(!record.read(&text));
        QVERIFY(!record.read(nullptr));

        record.end();
        // The key of `second` still matches nonce and serial; it reads as nothing because end()
        // emptied the record.
        QVERIFY(!record.read(second.get()));
        QVERIFY(!record.current());
        record.end();
        // Two begins and the first end. The second begin() replaced the first drag without an end
        // of its own, and the repeated end() stayed silent.
        QCOMPARE(changes.count(), 3);
    }

    void a_notebook_drag_has_no_entry()
    {
        SidebarDrag notebook { SidebarDrag::Notebook { "/notes", "notes" } };
        // entry() looks into the variant with get_if, so it is null while a Notebook is held.
        QVERIFY(!notebook.entry());
        QVERIFY(note("a.md").entry());
    }
};

QTEST_GUILESS_MAIN(SidebarDragTest)
#include "sidebar_drag_test.moc"
