/*
 * Checks that string maps known error texts to fixed sentences, in Polish or, after
 * locale::set(true), in English, and returns unknown texts unchanged. A table pairs inputs with
 * sentences, and each row is tried in four forms: as plain text and wrapped in the sync, common
 * and core error types. The language is a global setting shared by the cases, so it is put back
 * after each one.
 */
#include "tavrik_desktop/workspace/sync/error_text.h"

#include "tavrik_common/error.h"
#include "tavrik_core/core_error.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_sync/error.h"
#include "tavrik_sync/texts.h"

#include "support.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::sync;
namespace texts = tavrik_sync::texts;

namespace {
// The size is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

const QString SERVER_DOWN = "Serwer synchronizacji jest chwilowo niedostępny. Spróbuj ponownie za chwilę.";
const QString EXPIRED = "Sesja wygasła. Wyloguj się i zaloguj ponownie.";
const QString INVITATION = "To zaproszenie jest już nieważne. Poproś właściciela zeszytu o nowy link.";
const QString STORAGE = "Brak miejsca na synchronizację. Zwolnij miejsce na koncie właściciela zeszytu i spróbuj ponownie.";
}

class ErrorTextTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and data row, even a failed one, so the English
    // case cannot leak its language into the Polish rows.
    void cleanup() { tavrik_desktop::locale::set(false); }

    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sentence"); // empty: unchanged
        QTest::newRow("1 profile name") << "Invalid profile name"
                                        << "Imię może mieć do 100 znaków i nie może zawierać znaków sterujących.";
        // One added full stop is enough to miss: this text is compared whole, not as a prefix.
        QTest::newRow("1 with more") << "Invalid profile name." << "";
        QTest::newRow("2 storage full") << q(texts::STORAGE_FULL) << STORAGE;
        QTest::newRow("2 plus one character") << q(texts::STORAGE_FULL) + " " << "";
        QTest::newRow("3 replica lock") << "This notebook is already synchronizing"
                                        << "Trwa już synchronizacja tego zeszytu. Poczekaj na jej zakończenie.";
        const QString lost = "To konto nie ma dostępu do zeszytu. Sprawdź konto lub poproś właściciela o zaproszenie.";
        QTest::newRow("4 polish") << "Konto nie ma dostępu do tego zeszytu." << lost;
        QTest::newRow("4 removed") << "Access to this notebook was removed" << lost;
        QTest::newRow("5 vanished") << "The synchronized notebook is no longer a directory"
                                    << "Nie znaleziono folderu zeszytu. Wybierz zeszyt na liście konta, aby pobrać go "
                                       "ponownie.";
        QTest::newRow("6 read-only") << "This notebook is read-only. Local edits were not uploaded."
                                     << "Ten zeszyt jest tylko do odczytu. Zapisz lokalne zmiany w osobnej kopii lub "
                                        "poproś właściciela o prawo edycji.";
        // The text after the status matters: this 404 gets the invitation sentence, while the row
        // "404 other" comes back unchanged. In the same way the login code and other address rows
        // must win over the general sentences for 401 and 403.
        QTest::newRow("7 404 invitation") << "HTTP 404: \"Invitation not found\"" << INVITATION;
        QTest::newRow("7 revoked") << "HTTP 410: \"Invitation expired or revoked\"" << INVITATION;
        QTest::newRow("7 used") << "Invitation already accepted" << INVITATION;
        QTest::newRow("8 other address") << "HTTP 403: \"Invitation belongs to another verified email\""
                                         << "Zaproszenie wysłano na inny adres. Zaloguj się na konto powiązane z tym "
                                            "adresem.";
        QTest::newRow("9 login code") << "HTTP 401: \"Invalid login code\""
                                      << "Kod logowania jest błędny lub wygasł. Poproś o nowy kod.";
        QTest::newRow("10 other 401") << "HTTP 401: \"x\"" << EXPIRED;
        QTest::newRow("10 lower case") << "http 401: x" << "";
        QTest::newRow("11 forbidden") << "HTTP 403: \"x\""
                                      << "Brak uprawnień do tej operacji. Sprawdź konto i uprawnienia do zeszytu.";
        QTest::newRow("12 too many") << "HTTP 429: \"x\"" << "Zbyt wiele prób. Odczekaj chwilę i spróbuj ponownie.";
        QTest::newRow("13 503 bare") << "HTTP 503" << SERVER_DOWN;
        QTest::newRow("13 500") << "HTTP 500: \"boom\"" << SERVER_DOWN;
        QTest::newRow("13 offline") << q(texts::SERVER_OFFLINE) << SERVER_DOWN;
        QTest::newRow("13 not ready") << q(texts::SERVER_NOT_READY) << SERVER_DOWN;
        QTest::newRow("404 other") << "HTTP 404: \"x\"" << "";
        const QString offline = "Nie udało się połączyć z serwerem. Sprawdź połączenie z internetem i spróbuj ponownie.";
        // Here the known text is only the beginning; the address that follows it does not stop the
        // match.
        QTest::newRow("14 sending") << q(texts::SENDING_FAILED) + " for url (https://x/)" << offline;
        QTest::newRow("14 timed out") << "operation timed out" << offline;
        // The plus binds tighter than the stream operator and left(0) is empty, so the expected
        // cell is just the attachment sentence. A 502 in this wording is not treated as the server
        // being down, unlike the HTTP 500 and 503 rows.
        QTest::newRow("15 attachment") << "HTTP status server error (502) for url (https://x/b)" << SERVER_DOWN.left(0)
            + "Nie udało się przesłać załącznika. Ponów synchronizację.";
        QTest::newRow("16 destination") << "Sync destination already exists and was kept: a/b.md"
                                        << "W folderze jest już plik „a/b.md”. Zmień nazwę lokalnej kopii i ponów "
                                           "synchronizację.";
        // Nothing follows the prefix, so the path is empty and the quotation marks enclose
        // nothing. The blank after the colon belongs to the prefix: the row "17 without blank"
        // lacks it and is returned unchanged.
        QTest::newRow("17 prefix alone") << "File changed during sync and was kept: "
                                         << "Plik „” zmienił się podczas synchronizacji. Zachowano lokalną wersję. "
                                            "Ponów synchronizację.";
        // A path that itself contains {path} must come out as written, so the inserted path may
        // not be searched for placeholders again.
        QTest::newRow("17 path with placeholder") << "File changed during sync and was kept: x{path}y"
                                                  << "Plik „x{path}y” zmienił się podczas synchronizacji. Zachowano "
                                                     "lokalną wersję. Ponów synchronizację.";
        QTest::newRow("17 without blank") << "File changed during sync and was kept:" << "";
        QTest::newRow("18 other") << "Permission denied" << "";
        QTest::newRow("18 empty") << "" << "";
    }

    void rules()
    {
        QFETCH(QString, text);
        QFETCH(QString, sentence);
        // An empty cell stands for the input itself, so a row cannot demand that a non-empty text
        // become empty.
        const QString expected = sentence.isEmpty() ? text : sentence;
        QCOMPARE(q(string(text.toStdString())), expected);
        // Wrapping must not change the outcome: the error kinds below differ, Other and
        // InvalidData, yet the sentence depends on the message alone.
        QCOMPARE(q(string(tavrik_sync::Error(text.toStdString()))), expected);
        QCOMPARE(q(string(tavrik_common::Error { tavrik_common::ErrorKind::Other, text.toStdString() })), expected);
        QCOMPARE(q(string(tavrik_core::CoreError(
                     tavrik_common::Error { tavrik_common::ErrorKind::InvalidData, text.toStdString() }))),
            expected);
    }

    void english_goes_through_the_translation()
    {
        tavrik_desktop::locale::set(true);
        QCOMPARE(string(std::string_view("This notebook is already synchronizing")),
            std::string("This notebook is already syncing. Wait for it to finish."));
        // The path is carried into the English sentence too, here n.md, between English quotation
        // marks.
        QCOMPARE(string(std::string_view("File changed during sync and was kept: n.md")),
            std::string("“n.md” changed during sync. Your local version was kept. Try syncing again."));
    }
};

static testing::Registration<ErrorTextTest> error_text_test_registration;
#include "error_text_test.moc"
