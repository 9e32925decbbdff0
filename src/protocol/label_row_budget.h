// labelRowBudgetC: what the enumeration ports of all connections together may take of Zelmar's memory.
#ifndef VINDAR_PROTOCOL_LABEL_ROW_BUDGET_H
#define VINDAR_PROTOCOL_LABEL_ROW_BUDGET_H

#include <atomic>
#include <cstdint>

namespace vindar {

// Each connection's label rows are bounded on their own (maxLabelRowBytes); this bounds their sum over
// every connection of the process, so that many connections, each well within its own bound, cannot
// take the host's memory together. A registry takes its rows from the budget before any is made and
// gives them back when its connection ends.
//
// Threads: any connection thread takes and gives back; Zelmar's thread sets the limit at a start.
// The one budget is made at load and never destroyed (its members are plain atomics), so a connection
// thread that outlives its server still finds it.
class labelRowBudgetC {
public:
    static constexpr std::uint64_t defaultLimit = std::uint64_t{1} << 30;  // 1 GiB

    static labelRowBudgetC& instance();

    // Takes bytes when the rows taken stay within the limit; false, taking nothing, otherwise.
    bool take(std::uint64_t bytes);
    void giveBack(std::uint64_t bytes) { used.fetch_sub(bytes, std::memory_order_relaxed); }
    std::uint64_t taken() const { return used.load(std::memory_order_relaxed); }
    std::uint64_t limit() const { return bound.load(std::memory_order_relaxed); }
    // A lower limit leaves what is taken as it is; it only refuses what comes next.
    void setLimit(std::uint64_t bytes) { bound.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> used{0};
    std::atomic<std::uint64_t> bound{defaultLimit};
};

}  // namespace vindar

#endif
