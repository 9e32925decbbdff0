// array_registry.h: accounting of every live array: which entry owns each temporary, the counters.
#ifndef ZELMAR_HOST_ARRAY_REGISTRY_H
#define ZELMAR_HOST_ARRAY_REGISTRY_H

#include <atomic>
#include <cstddef>

#include "zelmar.h"

namespace zelmar {

class entryScopeC;

// One per process. Everything is changed on the host thread only; the counters are atomics because
// the embedding program reads them from its own thread.
class arrayRegistryC {
public:
    // Asked at every array made and destroyed: a plain object, no guard to pass.
    static arrayRegistryC& instance() { return registry; }

    void created(zxArray* a);    // a temporary of the current entry
    void destroyed(zxArray* a);  // forget a before it is freed
    void makePersistent(zxArray* a);
    void contain(zxArray* a);      // a now belongs to a container
    void toWorkspace(zxArray* a);  // a is now a workspace variable

    entryScopeC* currentScope() const { return current; }
    std::size_t liveArrays() const { return live.load(); }
    std::size_t persistentArrays() const { return persistent.load(); }

private:
    friend class entryScopeC;
    void detach(zxArray* a);  // from its entry or from the persistent count

    static arrayRegistryC registry;

    entryScopeC* current = nullptr;
    std::atomic<std::size_t> live{0};
    std::atomic<std::size_t> persistent{0};
};

}  // namespace zelmar

#endif
