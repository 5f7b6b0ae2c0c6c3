/*
 * Turns technical error texts into sentences a user can act on, translated through the locale. The
 * overloads for error objects pass their message to the text version, which goes through the
 * rules, then tries two prefixes that are followed by a path, and otherwise returns the text
 * unchanged. Matching depends on exact wording, so a message changed where it is raised must be
 * changed here too.
 */
#include "tavrik_desktop/workspace/sync/error_text.h"

#include "tavrik_common/error.h"
#include "tavrik_core/core_error.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_sync/error.h"
#include "tavrik_sync/texts.h"

#include <array>

namespace tavrik_desktop::workspace::sync {

namespace {

enum class Test { Equals, StartsWith, Contains, StartsWithContains };

struct Rule {
    Test test;
    std::array<std::string_view, 3> words; // any of them (both for StartsWithContains)
    std::string_view sentence;
};

// A translation must keep this marker exactly as spelt; without it, with_path leaves the path out
// of the sentence.
constexpr std::string_view PATH = "{path}";
// In both prefixes the space after the colon belongs to the prefix, so the rest of the message is
// exactly the path.
constexpr std::string_view KEPT_DESTINATION = "Sync destination already exists and was kept: ";
constexpr std::string_view KEPT_CHANGED = "File changed during sync and was kept: ";

// In order: the first rule that applies gives the sentence.
const std::array<Rule, 15> RULES { {
    { Test::Equals, { "Invalid profile name" },
        "Imię może mieć do 100 znaków i nie może zawierać znaków sterujących." },
    { Test::Equals, { tavrik_sync::texts::STORAGE_FULL },
        "Brak miejsca na synchronizację. Zwolnij miejsce na koncie właściciela zeszytu i spróbuj ponownie." },
    { Test::Equals, { "This notebook is already synchronizing" },
        "Trwa już synchronizacja tego zeszytu. Poczekaj na jej zakończenie." },
    { Test::Equals, { "Konto nie ma dostępu do tego zeszytu.", "Access to this notebook was removed" },
        "To konto nie ma dostępu do zeszytu. Sprawdź konto lub poproś właściciela o zaproszenie." },
    { Test::Equals, { "The synchronized notebook is no longer a directory" },
        "Nie znaleziono folderu zeszytu. Wybierz zeszyt na liście konta, aby pobrać go ponownie." },
    { Test::StartsWith, { "This notebook is read-only." },
        "Ten zeszyt jest tylko do odczytu. Zapisz lokalne zmiany w osobnej kopii lub poproś właściciela o prawo "
        "edycji." },
    { Test::Contains, { "Invitation expired or revoked", "Invitation not found", "Invitation already" },
        "To zaproszenie jest już nieważne. Poproś właściciela zeszytu o nowy link." },
    { Test::Contains, { "Invitation belongs to another verified email" },
        "Zaproszenie wysłano na inny adres. Zaloguj się na konto powiązane z tym adresem." },
    { Test::StartsWithContains, { "HTTP 401:", "login code" },
        "Kod logowania jest błędny lub wygasł. Poproś o nowy kod." },
    { Test::StartsWith, { "HTTP 401:" }, "Sesja wygasła. Wyloguj się i zaloguj ponownie." },
    { Test::StartsWith, { "HTTP 403:" }, "Brak uprawnień do tej operacji. Sprawdź konto i uprawnienia do zeszytu." },
    { Test::StartsWith, { "HTTP 429:" }, "Zbyt wiele prób. Odczekaj chwilę i spróbuj ponownie." },
    { Test::StartsWith, { "HTTP 5", "Synchronization server is" },
        "Serwer synchronizacji jest chwilowo niedostępny. Spróbuj ponownie za chwilę." },
    { Test::Contains, { "error sending request for url", "operation timed out" },
        "Nie udało się połączyć z serwerem. Sprawdź połączenie z internetem i spróbuj ponownie." },
    { Test::StartsWithContains, { "HTTP status", " for url" },
        "Nie udało się przesłać załącznika. Ponów synchronizację." },
} };

// The table's order settles texts that fit several rules. "HTTP 401: wrong login code" fits both
// 401 rules and gets the sentence about the code, because that rule stands first; the general 401
// rule must stay below it. In the same way, an invitation text inside an "HTTP 403:" message wins
// over the general 403 sentence.
bool applies(const Rule& rule, std::string_view text)
{
    switch (rule.test) {
    // Handled apart from the loop below, which is content with any single word, while this test
    // needs the first word at the start and the second anywhere.
    case Test::StartsWithContains:
        return text.starts_with(rule.words[0]) && text.find(rule.words[1]) != std::string_view::npos;
    default:
        break;
    }
    for (std::string_view word : rule.words) {
        // Unused places in the array are empty, and every text starts with and contains the empty
        // string. Without this skip, such a rule would apply to everything.
        if (word.empty())
            continue;
        const bool hit = rule.test == Test::Equals ? text == word
            : rule.test == Test::StartsWith        ? text.starts_with(word)
                                                   : text.find(word) != std::string_view::npos;
        if (hit)
            return true;
    }
    return false;
}

// The translated sentence with each "{path}" replaced by `path`, scanning
// only the sentence's own text so that a path holding "{path}" stays as it is.
std::string with_path(std::string_view polish, std::string_view path)
{
    // The sentence is translated before the path goes in, so the lookup gets the fixed Polish
    // text.
    const std::string_view sentence = locale::tr(polish);
    std::string out;
    out.reserve(sentence.size() + path.size());
    std::size_t from = 0;
    for (auto at = sentence.find(PATH); at != std::string_view::npos; at = sentence.find(PATH, from)) {
        out.append(sentence.substr(from, at - from));
        out.append(path);
        // Continues behind the marker. In "A {path} B" the marker is found at 2, so "A " and the
        // path are appended and the scan goes on from 8, leaving " B" for the final append.
        from = at + PATH.size();
    }
    // Adds what follows the last marker, or the whole sentence if it has none.
    out.append(sentence.substr(from));
    return out;
}

} // namespace

std::string string(std::string_view text)
{
    for (const Rule& rule : RULES)
        if (applies(rule, text))
            return std::string(locale::tr(rule.sentence));
    // "Sync destination already exists and was kept: a/b.md" gives the sentence with a/b.md in
    // place of the marker.
    if (text.starts_with(KEPT_DESTINATION))
        return with_path("W folderze jest już plik „{path}”. Zmień nazwę lokalnej kopii i ponów synchronizację.",
            text.substr(KEPT_DESTINATION.size()));
    if (text.starts_with(KEPT_CHANGED))
        return with_path(
            "Plik „{path}” zmienił się podczas synchronizacji. Zachowano lokalną wersję. Ponów synchronizację.",
            text.substr(KEPT_CHANGED.size()));
    // An unknown message is passed on untranslated, so its cause still reaches the user.
    return std::string(text);
}

// The explicit view selects the text overload, even where an error type can itself be built from a
// string. The parameter owns the message until the new string has been made.
std::string string(tavrik_common::Error error) { return string(std::string_view(error.message)); }

std::string string(tavrik_sync::Error error) { return string(std::string_view(error.message)); }

std::string string(tavrik_core::CoreError error) { return string(std::string_view(error.message())); }

} // namespace tavrik_desktop::workspace::sync
