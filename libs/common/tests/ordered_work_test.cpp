/*
 * Checks a loop that makes items on several threads, in batches, and hands them to a consumer in
 * index order. The producer may run at the same time on different threads, so what it shares here
 * is locked or atomic. The consumer's data has no lock and relies on calls that never overlap. A
 * false from the consumer or an exception from the producer ends the loop.
 */
#include "tavrik_common/ordered_work.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tavrik_common::for_each_in_order;

// Sizes around the single-thread limit and the batch size.
class OrderedWork : public testing::TestWithParam<std::size_t> {};

TEST_P(OrderedWork, ResultsArriveInIndexOrderWhateverThreadMadeThem)
{
    const std::size_t count = GetParam();
    std::mutex mutex;
    std::set<std::thread::id> producers;
    std::vector<std::size_t> consumed;
    for_each_in_order(
        count,
        [&](std::size_t i) {
            std::lock_guard lock(mutex);
            producers.insert(std::this_thread::get_id());
            return std::to_string(i * 3);
        },
        [&](std::size_t i, std::string value) {
            EXPECT_EQ(value, std::to_string(i * 3));
            consumed.push_back(i);
            return true;
        },
        100);
    std::vector<std::size_t> expected(count);
    for (std::size_t i = 0; i < count; ++i)
        expected[i] = i;
    EXPECT_EQ(consumed, expected);
    // Below 64 items, or with a single hardware thread, one thread makes them all. The bound is
    // "at most one" because a count of 0 has no producer.
    if (count < 64 || std::thread::hardware_concurrency() < 2) {
        EXPECT_LE(producers.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OrderedWork, testing::Values(0, 1, 63, 64, 100, 101, 1000));

TEST(OrderedWorkStops, AtTheFirstRefusalAndAtTheFirstFailureInIndexOrder)
{
    // consume returning false: nothing after it, and no later batch made.
    std::atomic<std::size_t> made { 0 };
    std::vector<std::size_t> consumed;
    for_each_in_order(
        1000, [&](std::size_t i) { ++made; return i; },
        [&](std::size_t i, std::size_t) {
            consumed.push_back(i);
            return i != 150;
        },
        100);
    EXPECT_EQ(consumed.size(), 151u);
    // Index 150 lies in the second batch, 100 to 199, which was made before it was consumed. So
    // 200 items were made, and 151 were consumed, the refused one included.
    EXPECT_EQ(made.load(), 200u);

    // Items 120 and 130 fail: the one consumed first is 120, after 0..119.
    consumed.clear();
    try {
        for_each_in_order(
            1000,
            [](std::size_t i) {
                // Both failures fall in the same batch, so 130 may be thrown before 120. The
                // caller must still see 120.
                if (i == 120 || i == 130)
                    throw std::runtime_error("item " + std::to_string(i));
                return i;
            },
            [&](std::size_t i, std::size_t) {
                consumed.push_back(i);
                return true;
            },
            100);
        ADD_FAILURE() << "no failure came through";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "item 120");
    }
    EXPECT_EQ(consumed.size(), 120u);
}
