// idHashC: the hash of the simulator's ids in the protocol's hash tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vindar {

// The ids are the simulator's own: the plain hash of an integer (the integer itself) could be made
// to put every id in one bucket, turning each lookup into a walk over all of them. Mixed with a seed
// of this process, the ids spread whatever the simulator picks.
struct idHashC {
    std::size_t operator()(std::int32_t id) const noexcept;
};

}  // namespace vindar
