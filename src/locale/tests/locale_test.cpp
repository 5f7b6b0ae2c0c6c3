#include "tavrik_desktop/locale/locale.h"

#include "tavrik_desktop/locale/detail/tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts every allocation of the process, to show that tr() makes none.
namespace {
std::atomic<long> ALLOCATIONS { 0 };
}

void* operator new(std::size_t size)
{
    ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The pair of the operator new above: GCC takes its pointer for the
// library's and the free() for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using namespace tavrik_desktop::locale;

// The tests run in this order; the first one needs a process in which the
// catalog map was never built.
TEST(Locale, PolishReturnsTheArgumentAndBuildsNothing)
{
    detail::store_english(false);
    std::string_view text = "Kosz";
    EXPECT_FALSE(is_english());
    EXPECT_EQ(tr(text).data(), text.data());
    EXPECT_EQ(tr("Termin"), "Termin");
    EXPECT_EQ(tr("Ponów"), "Ponów");
    EXPECT_FALSE(detail::translations_built());
}

// The start-up job builds the catalog on a worker thread; a lookup on
// another thread then reads that map.
TEST(Locale, TheCatalogPreparedOnAWorkerThreadServesLookups)
{
    ASSERT_FALSE(detail::translations_built());
    std::thread worker(prepare_catalog);
    worker.join();
    EXPECT_TRUE(detail::translations_built());
    detail::store_english(true);
    EXPECT_EQ(tr("Termin"), "Due date");
    detail::store_english(false);
}

TEST(Locale, EnglishFromTheBuiltInTableThenTheCatalog)
{
    detail::store_english(true);
    EXPECT_TRUE(is_english());
    struct Case {
        const char* polish;
        const char* english;
    };
    const Case cases[] = {
        { "Kosz", "Trash" },
        // Built-in rows win over the catalog's entries with the same Polish text.
        { "Ponów", "Redo" },
        { "Majsterkowicz", "Builder" },
        { "Lista zadań", "Task list" },
        { "Wybór z listy", "Choice" },
        // Of two catalog entries with the same Polish value the later wins.
        { "Termin", "Due date" },
        { "Wybór", "Select" },
        // Placeholders are translated as they stand.
        { "Przenieść „{name}” do Kosza?", "Move “{name}” to the Trash?" },
        { "Krok %lld z 5", "Step %lld of 5" },
        // Exact matches only.
        { "kosz", "kosz" },
        { "Kosz ", "Kosz " },
        { " Kosz", " Kosz" },
        { "", "" },
        { "Nie ma takiego tekstu", "Nie ma takiego tekstu" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tr(c.polish), c.english) << c.polish;
    EXPECT_TRUE(detail::translations_built());
    detail::store_english(false);
    EXPECT_EQ(tr("Kosz"), "Kosz");
    EXPECT_EQ(tr("Termin"), "Termin");
}

// The English wording the views are known by: the conflict dialog's
// buttons and lines, the new-document dialog's folder list, the sidebar's
// rows and menus, the field editor and the storage card.
TEST(Locale, ViewTextsInTheirEnglishWording)
{
    detail::store_english(true);
    const std::pair<const char*, const char*> cases[] = {
        { "Folder główny", "Root folder" },
        { "Użyj wersji z dysku", "Use disk version" },
        { "Wersja z dysku", "Disk version" },
        { "Zapisz wybrane zmiany", "Save selected changes" },
        { "Wybierz wiersze do zachowania. Wynik możesz edytować poniżej.",
            "Select the lines to keep. You can edit the result below." },
        { "Podaj nazwę bez ukośników i kropki na początku.", "Enter a name without slashes or a leading period." },
        { "Otwórz zeszyt z prawem zapisu, aby utworzyć dokument.", "Open a writable notebook to create a document." },
        { "Wszystkie zadania", "All Tasks" },
        { "Otwórz w nowym oknie", "Open in New Window" },
        { "Usuń pole z dokumentu", "Remove field from document" },
        { "Trwa operacja…", "Working…" },
        { "Limit miejsca na synchronizację został osiągnięty.", "You’ve reached your sync storage limit." },
    };
    for (const auto& [polish, english] : cases)
        EXPECT_EQ(tr(polish), english) << polish;
    detail::store_english(false);
}

TEST(Locale, TranslatingAllocatesNothingOnceTheMapExists)
{
    detail::store_english(true);
    (void)tr("Termin"); // builds the map if an earlier test did not
    const char* texts[] = { "Kosz", "Termin", "Wybór", "Ponów", "Nie ma takiego tekstu", "",
        "Usunąć zadania z tej sekcji ({count})?" };
    long before = ALLOCATIONS.load();
    std::size_t total = 0;
    for (int round = 0; round < 100; ++round)
        for (const char* text : texts)
            total += tr(text).size();
    long after = ALLOCATIONS.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_GT(total, 0u);
    detail::store_english(false);
}
