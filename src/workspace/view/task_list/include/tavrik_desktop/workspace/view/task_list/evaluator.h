// The board's rows evaluated again after a change, in proportion to the
// change: the evaluator keeps what its last evaluation found of each task
// (kept or filtered out, its group, sort key, row key and digest), finds the
// tasks that differ in the next input (those its listing found unchanged
// when it names the list evaluated last, then by address, then by value)
// and judges and places only those. Under another view it judges every
// task again, but a task at the place and address it had last keeps what
// was made of it (its query text, lowered title, row key and digest). The
// rows are exactly keyed_rows(board_rows(input)); an evaluation over the
// changed tasks alone also names the rows that may differ from its last
// ones (KeyedRows::changed), so that a model follows it by those rows.
//
// Pure: no Qt. One thread at a time; any thread.
#pragma once

#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrik_desktop::workspace::view::task_list {

class BoardEvaluator {
public:
    BoardEvaluator();
    ~BoardEvaluator();
    BoardEvaluator(const BoardEvaluator&) = delete;
    BoardEvaluator& operator=(const BoardEvaluator&) = delete;

    // Whether the input's can_edit answers as it did for the previous
    // evaluation (the caller compares what it is made of).
    enum class Rights : std::uint8_t { Same, Changed };

    // The keyed rows of `input`, holding `held`. The lists the input's spans
    // point into must be held by `held` and never change while held: the
    // evaluator keeps them until its next evaluation and takes a task at the
    // address it saw before as unchanged.
    KeyedRows evaluate(const BoardInput& input, std::vector<std::shared_ptr<const void>> held, Rights rights);

    // How the last evaluation was made: over every task (the first one, and
    // after a change of the view, the zone, the clock a filter reads or the
    // rights, or of many tasks), only over the tasks that changed, or by
    // board_rows itself (no view).
    enum class Road : std::uint8_t { Whole, Changed, Plain };
    Road last_road() const { return m_road; }
    // How many tasks the last evaluation compared field by field: those
    // neither at an address seen before nor known unchanged from the
    // listing's change (ListChange: its ends and runs).
    std::size_t last_compared() const { return m_compared; }

    // Lets go of the last evaluation and the lists it holds.
    void forget();

    // What the last evaluation found (evaluator.cpp's own).
    struct State;

private:
    std::unique_ptr<State> m_state;
    Road m_road = Road::Whole;
    std::size_t m_compared = 0;
};

} // namespace tavrik_desktop::workspace::view::task_list
