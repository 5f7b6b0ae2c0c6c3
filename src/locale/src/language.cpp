/*
 * Switches the process between Polish and English: first the flag that tr() reads, then Qt's
 * default locale, then the translator for Qt's own texts. Whether that translator is installed is
 * remembered between calls, so repeating a language changes nothing there.
 */
#include "tavrik_desktop/locale/language.h"

#include "tavrik_desktop/locale/detail/tables.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tavrik_desktop::locale {

namespace {

// Qt's own texts (standard buttons, file dialogs) in Polish. Loaded once
// and installed while Polish is selected.
QTranslator* polish_qt_texts()
{
    static QTranslator* translator = [] {
        auto* loaded = new QTranslator(QCoreApplication::instance());
        (void)loaded->load(QLocale(QLocale::Polish, QLocale::Poland), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        return loaded;
    }();
    return translator;
}

} // namespace

void set(bool english)
{
    detail::store_english(english);
    QLocale::setDefault(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                : QLocale(QLocale::Polish, QLocale::Poland));
    // Translators are installed on the application object. Without one, the flag and the locale
    // have still been switched.
    if (!QCoreApplication::instance())
        return;
    static bool installed = false;
    QTranslator* translator = polish_qt_texts();
    if (english && installed) {
        QCoreApplication::removeTranslator(translator);
        // If the Polish file did not load, the translator is empty and is never installed.
        installed = false;
    } else if (!english && !installed && !translator->isEmpty()) {
        installed = QCoreApplication::installTranslator(translator);
    }
}

} // namespace tavrik_desktop::locale
