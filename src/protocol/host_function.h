// hostFunctionC: one Zelmar function that a simulator registered, with what its calls build up.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "protocol/id_hash.h"
#include "zelmar.h"

namespace vindar {

class channelC;
class portTypeC;
class signalRegistryC;

// The longest Zelmar function name a simulator may send. Far beyond any real name; it keeps a broken
// peer from making us allocate what it never sends.
inline constexpr std::uint32_t maxFunctionNameLength = 1u << 20;

// A function record lives in its client's function cache from its registration to the end of the
// connection. It names its ports by signal id only; the ports live in the client's signal registry and
// may be registered before or after the function.
//
// Threads: the connection thread reads the definition, names and call time; Zelmar's thread runs the
// call operations (buildInputStruct to nextTimeFrom) while that thread waits for the call. No lock:
// the call hand-off orders the two (clientC, whose handOff checks it).
class hostFunctionC {
public:
    hostFunctionC(channelC& channel, bool timeAsInt64);
    // Hands inputStruct and then timeArray to the array disposal list; destroys no Zelmar array
    // itself, so it may run in any thread.
    ~hostFunctionC();
    hostFunctionC(const hostFunctionC&) = delete;
    hostFunctionC& operator=(const hostFunctionC&) = delete;

    // Reads the rest of a registerFunction message and answers the function id. Nothing in it is
    // validated beyond the bound on the name's length.
    std::int32_t readDefinition();
    // Reads a length-prefixed text from the channel and makes it the name called from now on.
    void readName();

    // The call operations, Zelmar's thread only.

    // Argument 1: a persistent structure with one field per out port, made at the first call; later
    // calls let the ports refresh their own arrays, whose data the fields share.
    zxArray* buildInputStruct(signalRegistryC& signals);
    // Argument 2: the persistent 1-by-1 call time, in seconds or in time units by the time type.
    zxArray* updateTimeArray();
    // Argument 3 of the first call: the port-information structure, owned by the caller.
    zxArray* buildPortInfo(signalRegistryC& signals) const;
    // Gives each in port whose field output 1 holds its new values.
    void applyOutputs(const zxArray* output, signalRegistryC& signals) const;
    // The next call time that output 2 asks for, in time units; 0 or less means none.
    std::int64_t nextTimeFrom(const zxArray* output) const;

    bool portInfoPending = true;
    zxArray* inputStruct = nullptr;
    zxArray* timeArray = nullptr;
    const bool timeAsInt64;
    std::int32_t precision = 0;
    double tscale = 1.0;
    std::int64_t currentTime = 0;
    channelC& channel;
    std::string name;
    std::vector<std::int32_t> outPortIds;
    std::vector<std::int32_t> inPortIds;

    // Each in port once, at its first place in inPortIds, in list order.
    struct distinctPortC {
        int position;
        std::int32_t id;
    };
    const std::vector<distinctPortC>& distinctIns() const { return distinctInPorts; }
    // The port of each of distinctIns(), in the same order, null where the id has no port (yet).
    // Looked up once and again only when a port has been registered since: ports are never removed,
    // so a registry of the same size holds the same ports. Used on Zelmar's thread (the outputs) and
    // on the connection thread (the reply), one after the other.
    const std::vector<portTypeC*>& inPorts(const signalRegistryC& signals) const;

private:
    // The out ports in field order, their persistent arrays and the shared copies that inputStruct
    // holds, kept from the first call so that later calls only refresh them.
    // Ports are never removed from a live connection, and the registry outlives the function
    // cache, so the port pointers stay valid for the record's life.
    struct inputFieldC {
        portTypeC* port;
        zxArray* shared;
        bool reshapes;  // the port's toHost may change its array's shape, which the copy must follow
    };
    std::vector<inputFieldC> inputFields;
    // The data of timeArray, found once when it is made: the array is ours and keeps its block.
    void* timeData = nullptr;
    // 10^-precision, for turning time units into seconds without the rounding error of tscale.
    double unitsPerSecond = 1.0;

    // Set with the id lists by readDefinition: the distinct ids of each list, in list order, and
    // sets of both for membership.
    std::vector<distinctPortC> distinctInPorts;
    std::vector<std::int32_t> distinctOutIds;
    std::unordered_set<std::int32_t, idHashC> inSet;
    std::unordered_set<std::int32_t, idHashC> outSet;
    // For each of distinctInPorts, the output field where its name was found at the last call, else
    // its place in the list: where the next output is looked at first. Only a guess, checked by
    // name every time, so an output of another shape or order finds its fields all the same.
    mutable std::vector<int> fieldGuess;
    mutable std::vector<portTypeC*> inPortCache;
    mutable const signalRegistryC* inPortsOf = nullptr;
    mutable std::size_t inPortsAtSize = 0;

    std::string readText();
    void readIds(std::vector<std::int32_t>& ids);
    void findDistinctIds();
};

}  // namespace vindar
