// hostFunctionC: one Zelmar function that a simulator registered, with what its calls build up.
#include "protocol/host_function.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "porttypes/array_disposal_list.h"
#include "porttypes/assertion_failure.h"
#include "porttypes/port_type.h"
#include "protocol/signal_registry.h"
#include "transport/channel.h"
#include "transport/failure.h"

namespace vindar {

hostFunctionC::hostFunctionC(channelC& channel, bool timeAsInt64)
    : timeAsInt64(timeAsInt64), channel(channel) {}

hostFunctionC::~hostFunctionC() {
    // The shared copies in inputFields belong to inputStruct and go with it.
    addToArrayDisposalList(inputStruct);
    addToArrayDisposalList(timeArray);
}

std::string hostFunctionC::readText() {
    std::uint32_t length = channel.readUInt();
    if (length > maxFunctionNameLength) {
        throw failure::protocolFaultC("Function name of " + std::to_string(length) + " bytes is longer than the " +
                                      std::to_string(maxFunctionNameLength) + " bytes allowed");
    }
    std::string text(length, '\0');
    if (length > 0) channel.readBytes(text.data(), length);
    return text;
}

void hostFunctionC::readIds(std::vector<std::int32_t>& ids) {
    // At most 65535 ids of 4 bytes: the 16-bit count bounds the allocation by itself.
    std::uint16_t n = channel.readUShort();
    ids.resize(n);
    if (n > 0) channel.readBytes(ids.data(), static_cast<std::uint32_t>(n) * sizeof(std::int32_t));
}

std::int32_t hostFunctionC::readDefinition() {
    std::int32_t id = channel.readInt();
    name = readText();
    precision = channel.readChar();
    tscale = std::pow(10.0, static_cast<double>(precision));
    unitsPerSecond = std::pow(10.0, static_cast<double>(-precision));
    readIds(outPortIds);
    readIds(inPortIds);
    findDistinctIds();
    return id;
}

// A peer may list one port tens of thousands of times. Everything a call does per port is done once
// per distinct id, at the place of its first listing, so that a long list of repeats costs one pass
// over it here instead of a conversion per repeat on Zelmar's thread at every call.
void hostFunctionC::findDistinctIds() {
    distinctInPorts.clear();
    distinctOutIds.clear();
    std::unordered_set<std::int32_t, idHashC> seen;
    seen.reserve(inPortIds.size());
    for (std::size_t k = 0; k < inPortIds.size(); ++k)
        if (seen.insert(inPortIds[k]).second) distinctInPorts.push_back({static_cast<int>(k), inPortIds[k]});
    inSet.swap(seen);
    fieldGuess.clear();
    for (const distinctPortC& in : distinctInPorts) fieldGuess.push_back(in.position);
    outSet.clear();
    outSet.reserve(outPortIds.size());
    for (std::int32_t id : outPortIds)
        if (outSet.insert(id).second) distinctOutIds.push_back(id);
}

void hostFunctionC::readName() { name = readText(); }

namespace {

// Runs a port's toHost, turning its missing-values assertion into a text that says which port and
// function it concerns, so that the user sees more than an empty failure.
zxArray* portToHost(portTypeC& port, const std::string& function) {
    try {
        return port.toHost();
    } catch (const dbg::assertionFailureC&) {
        throw failure::protocolFaultC("Port '" + port.fullName() + "' has no values to pass to '" + function +
                                      "': the simulator sent none before the call");
    }
}

}  // namespace

zxArray* hostFunctionC::buildInputStruct(signalRegistryC& signals) {
    if (inputStruct != nullptr) {
        for (const inputFieldC& field : inputFields) {
            portToHost(*field.port, name);
            // A port may change its own array's shape (a scalar enumeration shows its current label);
            // the shared copy keeps its own dimensions and must follow.
            if (field.reshapes) field.port->syncSharedCopy(field.shared);
        }
        return inputStruct;
    }

    // First call. Every out port must exist: the structure has exactly one field per port. An id listed
    // twice gives one field; two different ports with the same leaf name would make one field ambiguous
    // (and Zelmar refuses a structure with a field name twice or an empty one).
    std::vector<portTypeC*> ports;
    std::vector<const char*> names;
    std::unordered_set<std::string> seenNames;
    for (std::int32_t id : distinctOutIds) {
        portTypeC* port = signals.find(id);
        if (port == nullptr) {
            throw failure::protocolFaultC("Function '" + name + "' lists out port " + std::to_string(id) +
                                          ", which is not registered on this connection");
        }
        // Zelmar has no field without a name: a path that ends in "/" leaves nothing to call it.
        if (port->name().empty()) {
            throw failure::protocolFaultC("Out port '" + port->fullName() + "' of function '" + name +
                                          "' has an empty leaf name, which cannot name a field");
        }
        // A field name is a C text to Zelmar: a NUL byte from the wire would cut it short, to nothing
        // or to the name of another port.
        if (port->name().find('\0') != std::string::npos) {
            // Named by its id: the name itself would end the text at the NUL.
            throw failure::protocolFaultC("Out port " + std::to_string(id) + " of function '" + name +
                                          "' has a NUL byte in its leaf name, which cannot name a field");
        }
        if (!seenNames.insert(port->name()).second) {
            throw failure::protocolFaultC("Function '" + name + "' has two out ports named '" + port->name() + "'");
        }
        ports.push_back(port);
        names.push_back(port->name().c_str());
    }

    zxArray* built = ports.empty() ? zxCreateStructMatrix(0, 0, 0, nullptr)
                                   : zxCreateStructMatrix(1, 1, static_cast<int>(names.size()),
                                                          names.data());
    std::vector<inputFieldC> fields;
    try {
        fields.reserve(ports.size());
        for (std::size_t i = 0; i < ports.size(); ++i) {
            zxArray* shared = zxCreateSharedDataCopy(portToHost(*ports[i], name));
            zxSetFieldByNumber(built, 0, static_cast<int>(i), shared);
            fields.push_back({ports[i], shared, ports[i]->reshapesHostArray()});
        }
    } catch (...) {
        // Not kept yet: it dies here, in Zelmar's thread, with the copies already set into it.
        zxDestroyArray(built);
        throw;
    }
    zexMakeArrayPersistent(built);
    inputStruct = built;
    inputFields = std::move(fields);
    return inputStruct;
}

zxArray* hostFunctionC::updateTimeArray() {
    if (timeArray == nullptr) {
        timeArray = zxCreateNumericMatrix(1, 1, timeAsInt64 ? zxINT64_CLASS : zxDOUBLE_CLASS, zxREAL);
        zexMakeArrayPersistent(timeArray);
        timeData = zxGetData(timeArray);
    }
    if (!timeAsInt64)
        *static_cast<double*>(timeData) =
            // For the usual negative precisions 10^-precision is an exact double (up to 10^22), so
            // dividing by it rounds correctly: 150 units of 1 ns give exactly the double 1.5e-7,
            // where multiplying by the inexact 1e-9 would be one unit in the last place off.
            precision < 0 ? static_cast<double>(currentTime) / unitsPerSecond
                          : static_cast<double>(currentTime) * tscale;
    else
        *static_cast<std::int64_t*>(timeData) = currentTime;
    return timeArray;
}

zxArray* hostFunctionC::buildPortInfo(signalRegistryC& signals) const {
    static const char* outerFields[] = {"out", "in", "inout", "tscale"};
    // The three groups are gathered first and each made in one piece: adding fields one by one
    // copies the structure at every field, which made a function of many ports square in their
    // number. A name already in its group (an id listed twice, or two ports of one leaf name)
    // keeps the first description. Names go to Zelmar as C texts, so they are compared as such.
    struct groupC {
        std::vector<std::string> names;
        std::vector<zxArray*> descriptions;
        std::unordered_set<std::string> seen;
        std::size_t handed = 0;  // descriptions already owned by the group's structure
    };
    struct groupsC {
        groupC of[3];  // out, in, inout: the order of the outer fields
        ~groupsC() {
            for (groupC& group : of)
                for (std::size_t i = group.handed; i < group.descriptions.size(); ++i)
                    zxDestroyArray(group.descriptions[i]);
        }
    } groups;
    auto describeInto = [](groupC& group, const portTypeC& port) {
        std::string field(port.name().c_str());
        if (group.seen.count(field) != 0) return;
        if (field.empty())
            throw failure::protocolFaultC("Port '" + port.fullName() + "' cannot be described: '" + port.name() +
                                          "' is no valid field name");
        group.descriptions.reserve(group.descriptions.size() + 1);
        group.descriptions.push_back(port.describe());
        group.seen.insert(field);
        group.names.push_back(std::move(field));
    };
    for (std::int32_t id : distinctOutIds) {
        const portTypeC* port = signals.find(id);
        if (port != nullptr) describeInto(groups.of[inSet.count(id) != 0 ? 2 : 0], *port);
    }
    for (const distinctPortC& in : distinctInPorts) {
        if (outSet.count(in.id) != 0) continue;
        const portTypeC* port = signals.find(in.id);
        if (port != nullptr) describeInto(groups.of[1], *port);
    }

    zxArray* info = zxCreateStructMatrix(1, 1, 4, outerFields);
    try {
        for (int g = 0; g < 3; ++g) {
            groupC& group = groups.of[g];
            std::vector<const char*> names;
            names.reserve(group.names.size());
            for (const std::string& name : group.names) names.push_back(name.c_str());
            zxArray* made = zxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
            zxSetFieldByNumber(info, 0, g, made);
            for (; group.handed < group.descriptions.size(); ++group.handed)
                zxSetFieldByNumber(made, 0, static_cast<int>(group.handed), group.descriptions[group.handed]);
        }
        zxSetFieldByNumber(info, 0, 3, zxCreateDoubleScalar(std::pow(10.0, precision)));
    } catch (...) {
        // Whatever failed, the half-built structure dies here, in Zelmar's thread, and the failure
        // passes on.
        zxDestroyArray(info);
        throw;
    }
    return info;
}

const std::vector<portTypeC*>& hostFunctionC::inPorts(const signalRegistryC& signals) const {
    if (inPortsOf != &signals || inPortsAtSize != signals.size() || inPortCache.size() != distinctInPorts.size()) {
        inPortCache.resize(distinctInPorts.size());
        for (std::size_t k = 0; k < distinctInPorts.size(); ++k) inPortCache[k] = signals.find(distinctInPorts[k].id);
        inPortsOf = &signals;
        inPortsAtSize = signals.size();
    }
    return inPortCache;
}

void hostFunctionC::applyOutputs(const zxArray* output, signalRegistryC& signals) const {
    if (output == nullptr || zxIsEmpty(output)) return;
    // Only a structure has fields: for any other class the first lookup finds nothing and the walk
    // stops there, so no port changes.
    if (!zxIsStruct(output)) return;
    const int fields = zxGetNumberOfFields(output);
    // Where the output is not in that order, its fields are indexed by name once, at the first
    // miss: a lookup by name per port would make such a call square in the port count again.
    std::unordered_map<std::string_view, int> byName;
    const std::vector<portTypeC*>& ports = inPorts(signals);
    for (std::size_t k = 0; k < distinctInPorts.size(); ++k) {
        portTypeC* port = ports[k];
        if (port == nullptr) continue;
        // A function usually builds its output the same way at every call, mostly in the order of
        // the in ports it drives, so the field is looked for first where it was last time (at
        // first, at the place of the port in the list). Names are unique in a structure, so the
        // field found there is the one the name gives.
        const int at = fieldGuess[k];
        const char* there = at < fields ? zxGetFieldNameByNumber(output, at) : nullptr;
        int field = -1;
        if (there != nullptr && port->isFieldName(there)) {
            field = at;
        } else {
            if (byName.empty())
                for (int f = 0; f < fields; ++f) byName.emplace(zxGetFieldNameByNumber(output, f), f);
            // Zelmar compares field names as C texts: a name is looked up up to its first NUL.
            const auto found = byName.find(std::string_view(port->name().c_str()));
            if (found != byName.end()) fieldGuess[k] = field = found->second;
        }
        const zxArray* value = field >= 0 ? zxGetFieldByNumber(output, 0, field) : nullptr;
        if (value != nullptr) port->fromHost(value);
    }
}

std::int64_t hostFunctionC::nextTimeFrom(const zxArray* output) const {
    if (output == nullptr || zxIsEmpty(output)) return -1;
    switch (zxGetClassID(output)) {
    case zxINT64_CLASS:
        return *static_cast<const std::int64_t*>(zxGetData(output));
    case zxDOUBLE_CLASS: {
        double quotient = *static_cast<const double*>(zxGetData(output)) / tscale;
        // Halves away from zero, then toward zero to an integer.
        double rounded = (quotient >= 0.0 || std::isnan(quotient)) ? quotient + 0.5 : quotient - 0.5;
        // Not a number and anything outside the 64-bit range (infinities too) have no integer value;
        // they give the smallest one, as the conversion of the original platform does, which means
        // no next call.
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (!(rounded > -limit && rounded < limit)) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(rounded);
    }
    default:
        throw std::string("TNEXT must be specified as a scalar double (in seconds) or int64()");
    }
}

}  // namespace vindar
