// idHashC: the hash of the simulator's ids in the protocol's hash tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vindar {

// The ids are the simulator's own: the plain hash of an integer (the integer itself) could be made
// to put every id in one bucket, turning each lookup into a walk over all of them. Mixed with a seed
// of this process, the ids spread whatever the simulator picks.
struct idHashC {
    // Made once per process from the clock and an address: nothing a peer can know.
    static std::uint64_t processSeed() noexcept;
    // The finaliser of splitmix64 over the id and a seed: every bit of the id reaches every bit of
    // the hash. Inline, for a table that looks an id up per port and keeps the seed at hand.
    static std::size_t mix(std::int32_t id, std::uint64_t seed) noexcept {
        std::uint64_t z = static_cast<std::uint32_t>(id) ^ seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }
    std::size_t operator()(std::int32_t id) const noexcept { return mix(id, processSeed()); }
};

}  // namespace vindar
