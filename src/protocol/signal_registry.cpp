// signalRegistryC: the ports a simulator registered on one connection, by signal id.
#include "protocol/signal_registry.h"

#include <algorithm>
#include <cstdint>

#include "protocol/host_function.h"
#include "protocol/label_row_budget.h"
#include "transport/message_codes.h"
#include "transport/channel.h"
#include "transport/failure.h"

namespace vindar {

void signalRegistryC::registerPort(std::uint8_t code, channelC& channel, bool timeAsInt64) {
    std::unique_ptr<portTypeC> made = makePortType(code, channel, timeAsInt64);
    if (!made) throw failure::protocolFaultC("Communications Fault (preamble)!");
    sharedHandleC<portTypeC> port(made.release());
    std::int32_t id = port->readDefinition();
    // A taken id keeps its port; the new one goes when this handle does.
    if (ports.count(id) != 0) return;
    // Checked before any row exists: a definition of a few hundred bytes may ask for gigabytes.
    const std::uint64_t rows = port->labelRowBytes();
    if (rows > maxLabelRowBytes - labelRowBytes) {
        throw failure::protocolFaultC(
            "Enum definition error: " + port->fullName() + " needs " + std::to_string(rows) +
            " bytes of label rows in Zelmar, and the enumeration ports of one connection may have " +
            std::to_string(maxLabelRowBytes) + " bytes in all (" + std::to_string(labelRowBytes) +
            " taken already)");
    }
    if (rows > 0 && !labelRowBudgetC::instance().take(rows)) {
        const labelRowBudgetC& budget = labelRowBudgetC::instance();
        throw failure::protocolFaultC(
            "Enum definition error: " + port->fullName() + " needs " + std::to_string(rows) +
            " bytes of label rows in Zelmar, and the enumeration ports of all connections together may have " +
            std::to_string(budget.limit()) + " bytes (" + std::to_string(budget.taken()) +
            " taken already; the start option 'labelmemory' sets it)");
    }
    labelRowBytes += rows;
    portTypeC* kept = port.get();
    ports.emplace(id, port);
    addToIndex(id, kept);
}

signalRegistryC::~signalRegistryC() { labelRowBudgetC::instance().giveBack(labelRowBytes); }

void signalRegistryC::clear() {
    index.clear();
    ports.clear();
    labelRowBudgetC::instance().giveBack(labelRowBytes);
    labelRowBytes = 0;
}

void signalRegistryC::addToIndex(std::int32_t id, portTypeC* port) {
    if (2 * ports.size() > index.size()) {
        // Grown by rebuilding from the map, which holds the new port already.
        std::vector<slotC> grown(index.empty() ? 16 : 2 * index.size(), slotC{0, nullptr});
        const std::size_t mask = grown.size() - 1;
        for (const auto& [kept, handle] : ports) {
            std::size_t at = idHashC::mix(kept, seed) & mask;
            while (grown[at].port != nullptr) at = (at + 1) & mask;
            grown[at] = {kept, handle.get()};
        }
        index.swap(grown);
        return;
    }
    const std::size_t mask = index.size() - 1;
    std::size_t at = idHashC::mix(id, seed) & mask;
    while (index[at].port != nullptr) at = (at + 1) & mask;
    index[at] = {id, port};
}

void signalRegistryC::readPortValue(channelC& channel) {
    std::int32_t id = channel.readInt();
    portTypeC* port = find(id);
    if (port == nullptr) throw failure::protocolFaultC("Client has a stale signal cache");
    port->readValues();
}

void signalRegistryC::sendChangedInPorts(const hostFunctionC& function) {
    const std::vector<hostFunctionC::distinctPortC>& ins = function.distinctIns();
    const std::vector<portTypeC*>& inPorts = function.inPorts(*this);
    // Code and id of each message are copied, and so are the values of small ports: room for all of
    // them first. Counted in 64 bits, so that no count of ports wraps the sum; the reserve refuses
    // what the copy area cannot hold.
    std::uint64_t copied = 0;
    for (const portTypeC* port : inPorts) {
        if (port == nullptr || !port->changed()) continue;
        copied += sizeof(std::uint8_t) + sizeof(std::int32_t);
        if (port->valueBytes() <= copiedValueBytes) copied += port->valueBytes();
    }
    if (copied == 0) return;
    function.channel.reserveCopy(static_cast<std::uint32_t>(std::min<std::uint64_t>(copied, UINT32_MAX)));
    for (std::size_t k = 0; k < ins.size(); ++k) {
        portTypeC* port = inPorts[k];
        if (port == nullptr || !port->changed()) continue;
        port->writeValueMessage(ins[k].id, copiedValueBytes);
    }
}

}  // namespace vindar
