// Work over many items whose results are used in order: the items are
// produced a batch at a time on a few short-lived threads (so memory stays
// bounded) and consumed one by one, in index order, on the calling thread.
// Meant for reading many small files, where path lookups and reads are
// most of the time and run well side by side.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrik_common {

// How many threads produce `count` items: one below `SMALL` items (a
// thread costs more than it saves there), else the cores, at most 8.
inline unsigned ordered_work_threads(std::size_t count)
{
    constexpr std::size_t SMALL = 64;
    if (count < SMALL)
        return 1;
    return std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
}

// Calls produce(i) for every i below `count`, on up to
// ordered_work_threads(count) threads, and consume(i, result) in index
// order on the calling thread; consume returns false to stop (no further
// item is consumed, and no further batch produced). produce may only read
// what the threads share. An exception of produce(i) is thrown from here
// when item i's turn to be consumed comes.
template<typename Produce, typename Consume>
void for_each_in_order(std::size_t count, Produce&& produce, Consume&& consume, std::size_t batch = 256)
{
    using Result = std::decay_t<std::invoke_result_t<Produce&, std::size_t>>;
    struct Slot {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    const unsigned threads = ordered_work_threads(count);
    batch = std::max<std::size_t>(batch, 1);
    std::vector<Slot> slots;
    for (std::size_t start = 0; start < count; start += batch) {
        const std::size_t size = std::min(batch, count - start);
        slots.clear();
        slots.resize(size);
        std::atomic<std::size_t> next { 0 };
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < size;) {
                try {
                    slots[i].value.emplace(produce(start + i));
                } catch (...) {
                    slots[i].failure = std::current_exception();
                }
            }
        };
        {
            std::vector<std::jthread> helpers;
            for (unsigned n = 1; n < threads && n < size; ++n)
                helpers.emplace_back(work);
            work();
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (slots[i].failure)
                std::rethrow_exception(slots[i].failure);
            if (!consume(start + i, std::move(*slots[i].value)))
                return;
        }
    }
}

} // namespace tavrik_common
