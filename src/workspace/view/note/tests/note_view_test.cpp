#include <QtTest/QTest>
class NoteViewTest : public QObject { Q_OBJECT };
QTEST_MAIN(NoteViewTest)
#include "note_view_test.moc"
