// signalRegistryC: the ports a simulator registered on one connection, by signal id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "porttypes/port_type.h"
#include "protocol/id_hash.h"
#include "protocol/shared_handle.h"

namespace vindar {

class channelC;
class hostFunctionC;

// The client's signal cache. A port is registered once per connection and lives until the connection
// ends; a second registration of an id is read whole and dropped. The ids are the simulator's own.
//
// Threads: registrations and values from the simulator run on the connection thread; during a call,
// while that thread waits, Zelmar's thread looks ports up (find) and, as the call job's last step,
// queues the reply's ports (sendChangedInPorts).
// No lock: the call hand-off orders the two (clientC, whose handOff checks it).
class signalRegistryC {
public:
    // A reply copies the values of a port of at most this many bytes beside its code and id, and
    // sends larger ones from the port's own buffer.
    static constexpr std::uint32_t copiedValueBytes = 512;

    signalRegistryC() = default;
    ~signalRegistryC();  // gives its label rows back to the host's budget
    signalRegistryC(const signalRegistryC&) = delete;
    signalRegistryC& operator=(const signalRegistryC&) = delete;

    // Makes the port of a registration code (10 to 18 with a port type), reads its definition and
    // keeps it unless its id is taken. timeAsInt64 goes to time ports. An enumeration whose label
    // rows would take the connection past maxLabelRowBytes, or all connections together past the
    // host's budget (labelRowBudgetC), ends the connection with a text.
    void registerPort(std::uint8_t code, channelC& channel, bool timeAsInt64);
    // A portValue from the simulator: the id, then the port's values. An unknown id raises
    // "Client has a stale signal cache" before any value byte is read.
    void readPortValue(channelC& channel);
    // Queues a portValue for each in port of the function that the call changed, in list order, and
    // clears its flag, so that an id listed twice is sent once. Nothing is flushed.
    void sendChangedInPorts(const hostFunctionC& function);

    // The port of an id, or null. Looked up per port value and per port of a call, so through a flat
    // index of its own rather than the map's buckets: one mixed hash and, mostly, one slot.
    portTypeC* find(std::int32_t id) const {
        if (index.empty()) return nullptr;
        const std::size_t mask = index.size() - 1;
        for (std::size_t at = idHashC::mix(id, seed) & mask;; at = (at + 1) & mask) {
            const slotC& slot = index[at];
            if (slot.port == nullptr) return nullptr;
            if (slot.id == id) return slot.port;
        }
    }
    std::size_t size() const { return ports.size(); }
    // Releases every port (each hands its host array to the disposal list) and gives the label rows
    // back to the host's budget.
    void clear();

private:
    // One slot of the index: a port of the map under its id, or none (a null port).
    struct slotC {
        std::int32_t id;
        portTypeC* port;
    };
    // Adds a port just kept in the map to the index, which stays at most half full so that a miss
    // ends at an empty slot within a few steps.
    void addToIndex(std::int32_t id, portTypeC* port);

    std::unordered_map<std::int32_t, sharedHandleC<portTypeC>, idHashC> ports;
    // Open addressing with linear probing over a power-of-two number of slots; the ports are the
    // map's, which never lets one go before the connection ends.
    std::vector<slotC> index;
    std::uint64_t seed = idHashC::processSeed();
    std::uint64_t labelRowBytes = 0;  // what the kept ports' label rows will take, at most
};

}  // namespace vindar
