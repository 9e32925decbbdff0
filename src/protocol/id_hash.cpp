// idHashC: the simulator's ids mixed with a seed of this process.
#include "protocol/id_hash.h"

#include <chrono>

namespace vindar {

namespace {

// Made once per process from the clock and an address: nothing a peer can know.
std::uint64_t processSeed() {
    static const std::uint64_t seed = [] {
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return now ^ reinterpret_cast<std::uintptr_t>(&now) ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

}  // namespace

std::size_t idHashC::operator()(std::int32_t id) const noexcept {
    // The finaliser of splitmix64: every bit of the id reaches every bit of the hash.
    std::uint64_t z = static_cast<std::uint32_t>(id) ^ processSeed();
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

}  // namespace vindar
