// Runs the reference Automerge implementation under node as a child process
// and talks to it in JSON lines (see js/oracle.cjs).
#pragma once

#include "tavrik_common/json.h"

#include <string>

namespace tavrik_automerge::testing {

class NodeOracle {
public:
    NodeOracle();
    // Another script of the same line protocol.
    explicit NodeOracle(const char* script);
    ~NodeOracle();
    NodeOracle(const NodeOracle&) = delete;
    NodeOracle& operator=(const NodeOracle&) = delete;

    // One request, one answer: {"ok":true,...} or {"ok":false,"error":...}.
    tavrik_common::Json call(const tavrik_common::Json& request);

private:
    int m_pid = -1;
    int m_to_child = -1;
    int m_from_child = -1;
    std::string m_buffer;
};

} // namespace tavrik_automerge::testing
