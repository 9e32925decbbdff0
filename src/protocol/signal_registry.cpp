// signalRegistryC: the ports a simulator registered on one connection, by signal id.
#include "protocol/signal_registry.h"

#include "protocol/host_function.h"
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
    labelRowBytes += rows;
    ports.emplace(id, port);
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
    // Code and id of each message are copied: room for all of them first.
    std::uint32_t changed = 0;
    for (const portTypeC* port : inPorts)
        if (port != nullptr && port->changed()) ++changed;
    if (changed == 0) return;
    function.channel.reserveCopy(changed * static_cast<std::uint32_t>(sizeof(std::uint8_t) + sizeof(std::int32_t)));
    for (std::size_t k = 0; k < ins.size(); ++k) {
        portTypeC* port = inPorts[k];
        if (port == nullptr || !port->changed()) continue;
        function.channel.writeUChar(portValue);
        function.channel.writeInt(ins[k].id);
        port->writeValues();
        port->clearChanged();
    }
}

}  // namespace vindar
