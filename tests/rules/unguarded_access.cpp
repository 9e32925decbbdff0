// Shared state touched with and without its lock: the clang build's thread-safety check must accept
// the first (HOLD_LOCK=1) and refuse the second.
#include "sync/critical_section.h"

namespace {

class counterC {
public:
    void bump() {
#if HOLD_LOCK
        const vindar::lockHoldC held(lock);
#endif
        ++count;
    }

private:
    vindar::criticalSectionC lock;
    int count GUARDED_BY(lock) = 0;
};

}  // namespace

void bumpOnce() {
    counterC counter;
    counter.bump();
}
