/*
 * Switches the language back and forth and checks that the module's texts, Qt's default locale and
 * Qt's own texts change together.
 */
#include "tavrik_desktop/locale/language.h"

#include "tavrik_desktop/locale/locale.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void switchesTextsAndQtLocaleTogether()
    {
        using namespace tavrik_desktop::locale;
        set(true);
        QVERIFY(is_english());
        QCOMPARE(QLocale().bcp47Name(), QStringLiteral("en"));
        QVERIFY(tavrik_desktop::locale::tr("Kosz") == "Trash");

        set(false);
        QVERIFY(!is_english());
        QCOMPARE(QLocale().bcp47Name(), QStringLiteral("pl"));
        QVERIFY(tavrik_desktop::locale::tr("Kosz") == "Kosz");
        // Qt's own texts follow: the standard "Cancel" of its dialogs.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Anuluj"));

        set(true);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        set(false);
    }
};

// Creates a QCoreApplication, which set() needs to install a translator; no window system is
// required.
QTEST_GUILESS_MAIN(LanguageTest)
#include "language_test.moc"
