// idHashC: the simulator's ids mixed with a seed of this process.
#include "protocol/id_hash.h"

#include <chrono>

namespace vindar {

std::uint64_t idHashC::processSeed() noexcept {
    static const std::uint64_t seed = [] {
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return now ^ reinterpret_cast<std::uintptr_t>(&now) ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

}  // namespace vindar
