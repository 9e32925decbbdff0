// labelRowBudgetC: what the enumeration ports of all connections together may take of Zelmar's memory.
#include "protocol/label_row_budget.h"

namespace vindar {

labelRowBudgetC& labelRowBudgetC::instance() {
    // Constant-initialized and trivially destroyed: alive for every thread from load to the end.
    static constinit labelRowBudgetC budget;
    return budget;
}

bool labelRowBudgetC::take(std::uint64_t bytes) {
    std::uint64_t now = used.load(std::memory_order_relaxed);
    do {
        const std::uint64_t most = bound.load(std::memory_order_relaxed);
        if (now > most || bytes > most - now) return false;
    } while (!used.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace vindar
