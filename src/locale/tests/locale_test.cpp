#include "tavrik_desktop/locale/locale.h"

#include "tavrik_desktop/locale/detail/tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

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
