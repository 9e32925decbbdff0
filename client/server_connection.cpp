// serverConnectionC: encoding of the simulator's messages and decoding of the server's replies.
#include "client/server_connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <limits>

#include "platform/winsock2.h"
#include "transport/admission_secret.h"
#include "transport/channel.h"
#include "transport/failure.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"
#include "transport/socket_wrappers.h"

namespace tresso {

namespace {

// A reply's port values are sized by the client's own definitions, but a definition may announce a
// payload no server would send; reading one is refused beyond this size instead of allocating it.
constexpr std::uint64_t maxValueBytes = std::uint64_t{1} << 30;

vindar::failure::protocolFaultC badReply(const std::string& what) {
    return vindar::failure::protocolFaultC("Bad reply from the server: " + what);
}

// A pipe's failure is the system's text, which ends in the system's line end; a simulator shows it
// inside one line of its own. Trimmed in place, so the failure keeps its type when raised again.
template <typename stepT>
void withoutLineEnd(stepT&& step) {
    try {
        step();
    } catch (std::string& text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        throw;
    }
}

}  // namespace

namespace {

// The address of host: a dotted IPv4 address as it is, anything else through the name lookup.
win32::in_addr resolve(const std::string& host) {
    win32::in_addr address;
    address.s_addr = win32::inet_addr(host.c_str());
    if (address.s_addr != win32::INADDR_NONE || host == "255.255.255.255")
        return address;
    const win32::hostent* entry = win32::gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != win32::AF_INET || entry->h_addr_list[0] == nullptr)
        throw vindar::sockErrorText(("Could not find the host " + host).c_str(), win32::WSAGetLastError());
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    return address;
}

// The secret a server may demand, from the file that VINDAR_SECRET_FILE names: a file, so that the
// secret stands in no simulator option that a process listing shows. None when the variable is unset.
std::string secretFromEnvironment() {
    const char* path = std::getenv("VINDAR_SECRET_FILE");
    if (path == nullptr || *path == '\0')
        return {};
    try {
        return vindar::readSecretFile(path);
    } catch (std::string& text) {
        throw text + " (named by VINDAR_SECRET_FILE)";
    }
}

void startWinsock() {
    static const int started = [] {
        win32::WSADATA data;
        return win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw vindar::sockErrorText("WSAStartup failed", started);
}

}  // namespace

std::unique_ptr<serverConnectionC> serverConnectionC::connect(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds handshakeTimeout) {
    std::string secret = secretFromEnvironment();
    startWinsock();
    win32::sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = win32::AF_INET;
    address.sin_port = win32::htons(port);
    address.sin_addr = resolve(host);

    const win32::SOCKET socket = vindar::createSocket();
    auto close = [socket] {
        try {
            vindar::shutdownAndClose(socket);
        } catch (const vindar::failure::socketErrorC&) {
            // The channel closes a socket that was reset; what is left to close may be nothing.
            win32::closesocket(socket);
        }
    };
    if (win32::connect(socket, reinterpret_cast<win32::sockaddr*>(&address), sizeof address) != 0) {
        const int code = win32::WSAGetLastError();
        close();
        throw vindar::sockErrorText(("Could not connect to " + host + ":" + std::to_string(port)).c_str(), code);
    }
    // The handshake's reads share one deadline, so that a peer which accepts and then stays silent (or
    // answers a byte now and then) cannot hold the caller for good; its time-out fails the handshake
    // with the handshake's own text for a peer that is not a server.
    auto channel = std::make_unique<vindar::socketChannelC>(socket);
    channel->setSecret(std::move(secret));
    try {
        const vindar::readDeadlineC bound(*channel, handshakeTimeout);
        channel->clientHandshake(vindar::greetingCode);
    } catch (...) {
        // The handshake failed: the connection goes, and its failure passes on.
        channel.reset();
        close();
        throw;
    }
    return std::make_unique<serverConnectionC>(std::move(channel), close);
}

serverConnectionC::serverConnectionC(std::unique_ptr<vindar::channelC> channel, std::function<void()> close)
    : channelPtr(std::move(channel)), closeTransport(std::move(close)) {
    place.emplace(channelPtr->coLocationKey(false), vindar::coSideE::simulator);
}

serverConnectionC::~serverConnectionC() { close(); }

void serverConnectionC::close() {
    place.reset();
    if (auto end = std::exchange(closeTransport, nullptr))
        end();
}

void serverConnectionC::writeText(const std::string& text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::string("Text too long to send: ") + std::to_string(text.size()) + " bytes";
    channelPtr->writeUInt(static_cast<std::uint32_t>(text.size()));
    channelPtr->writeBytes(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Times to the server travel as two words, the high one first.
void serverConnectionC::writeTime(std::int64_t time) {
    channelPtr->writeInt(static_cast<std::int32_t>(static_cast<std::uint64_t>(time) >> 32));
    channelPtr->writeUInt(static_cast<std::uint32_t>(static_cast<std::uint64_t>(time)));
}

void serverConnectionC::registerFunction(std::int32_t id, const std::string& name, std::int8_t precision,
                               const std::vector<std::int32_t>& outPorts,
                               const std::vector<std::int32_t>& inPorts) {
    constexpr std::size_t maxPorts = std::numeric_limits<std::uint16_t>::max();
    if (outPorts.size() > maxPorts || inPorts.size() > maxPorts)
        throw "Function " + std::to_string(id) + ": more than 65535 ports in one list";
    channelPtr->writeUChar(static_cast<std::uint8_t>(messageCode::registerFunction));
    channelPtr->writeInt(id);
    writeText(name);
    channelPtr->writeChar(precision);
    // Each list in one copy: the copy area grows to exactly what it holds, so id by id a long list
    // would be copied over again at every id.
    channelPtr->writeUShort(static_cast<std::uint16_t>(outPorts.size()));
    channelPtr->writeBytes(outPorts.data(), static_cast<std::uint32_t>(outPorts.size() * sizeof(std::int32_t)));
    channelPtr->writeUShort(static_cast<std::uint16_t>(inPorts.size()));
    channelPtr->writeBytes(inPorts.data(), static_cast<std::uint32_t>(inPorts.size() * sizeof(std::int32_t)));
    // The server keeps the first registration of an id, and so does the client.
    if (functions.count(id) != 0) return;
    functionRecord record;
    record.inPorts = inPorts;
    std::sort(record.inPorts.begin(), record.inPorts.end());
    record.inPorts.erase(std::unique(record.inPorts.begin(), record.inPorts.end()), record.inPorts.end());
    record.listedAt.assign(record.inPorts.size(), 0);
    std::vector<char> taken(record.inPorts.size(), 0);
    for (std::int32_t port : inPorts) {
        const auto at = static_cast<std::uint32_t>(
            std::lower_bound(record.inPorts.begin(), record.inPorts.end(), port) - record.inPorts.begin());
        if (taken[at] != 0) continue;
        taken[at] = 1;
        record.listedAt[at] = static_cast<std::uint32_t>(record.listed.size());
        record.listed.push_back(port);
        record.sortedAt.push_back(at);
    }
    record.found.assign(record.inPorts.size(), nullptr);
    record.readPorts = outPorts;
    functions.emplace(id, std::move(record));
}

void serverConnectionC::renameFunction(std::int32_t id, const std::string& name) {
    channelPtr->writeUChar(static_cast<std::uint8_t>(messageCode::renameFunction));
    channelPtr->writeInt(id);
    writeText(name);
}

void serverConnectionC::checkReadPorts(std::int32_t functionId) {
    if (readyFunction == functionId) [[likely]]
        return;
    const auto it = functions.find(functionId);
    // A function never registered here is the server's to answer.
    if (it == functions.end())
        return;
    functionRecord& record = it->second;
    if (!record.readPortsValued) {
        bool allKnown = true;
        for (const std::int32_t id : record.readPorts) {
            const knownPortC* port = known(id);
            if (port == nullptr)
                allKnown = false;  // nothing to say of a port never registered: the server does
            else if (!port->valued)
                throw "port " + port->definition.path + " has no value yet: send one before the call";
        }
        if (!allKnown)
            return;
        record.readPortsValued = true;
    }
    readyFunction = functionId;
}

void serverConnectionC::call(std::int32_t functionId, std::int64_t time) {
    checkReadPorts(functionId);
    if (place) place->follow();
    channelPtr->writeUChar(static_cast<std::uint8_t>(messageCode::callFunction));
    channelPtr->writeInt(functionId);
    writeTime(time);
    pendingCalls.push_back(functionId);
}

void serverConnectionC::callAs(std::int32_t functionId, std::int64_t time, const std::string& name) {
    checkReadPorts(functionId);
    if (place) place->follow();
    channelPtr->writeUChar(static_cast<std::uint8_t>(messageCode::callFunctionAs));
    channelPtr->writeInt(functionId);
    writeTime(time);
    writeText(name);
    pendingCalls.push_back(functionId);
}

void serverConnectionC::registerPort(const portDefinitionC& definition) {
    definition.write(*channelPtr);
    const auto [it, made] = ports.emplace(definition.id, knownPortC{definition, definition.valueBytes()});
    // A small id also gets a place in the dense index. The bound grows with the ports registered,
    // so that a simulator numbering its ports from 0 finds all of them there, and a scattered or
    // huge id costs no memory beyond a few places per port.
    const std::size_t bound = std::max<std::size_t>(denseIdsAtLeast, 4 * ports.size());
    if (made && definition.id >= 0 && static_cast<std::size_t>(definition.id) < bound) {
        const auto place = static_cast<std::size_t>(definition.id);
        if (place >= byDenseId.size()) byDenseId.resize(place + 1, nullptr);
        byDenseId[place] = &it->second;
    }
}

void serverConnectionC::registerStdLogic(std::int32_t id, const std::string& path, const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::stdLogic, .id = id, .path = path, .dims = dims});
}

void serverConnectionC::registerReal(std::int32_t id, const std::string& path, const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::real, .id = id, .path = path, .dims = dims});
}

void serverConnectionC::registerInteger(std::int32_t id, const std::string& path, std::int32_t left, std::int32_t right,
                              const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::integer, .id = id, .path = path, .dims = dims, .left = left, .right = right});
}

void serverConnectionC::registerTime(std::int32_t id, const std::string& path, std::int8_t precision,
                           const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::time, .id = id, .path = path, .dims = dims, .precision = precision});
}

void serverConnectionC::registerCharLiteral(std::int32_t id, const std::string& path, std::uint8_t low, std::uint8_t high,
                                  const std::string& literals, const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::charLiteral, .id = id, .path = path, .dims = dims, .low = low, .high = high,
                  .literals = literals});
}

void serverConnectionC::registerEnum8(std::int32_t id, const std::string& path, std::uint8_t low, std::uint8_t high,
                            const std::vector<std::string>& labels, const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::enum8, .id = id, .path = path, .dims = dims, .low = low, .high = high,
                  .labels = labels});
}

void serverConnectionC::registerEnum32(std::int32_t id, const std::string& path, std::int32_t low, std::int32_t high,
                             const std::vector<std::string>& labels, const std::vector<std::int32_t>& dims) {
    registerPort({.kind = portKind::enum32, .id = id, .path = path, .dims = dims, .low = low, .high = high,
                  .labels = labels});
}

const serverConnectionC::knownPortC* serverConnectionC::known(std::int32_t id) const {
    // An id beyond the index when it was registered is in the map alone.
    if (static_cast<std::uint32_t>(id) < byDenseId.size())
        if (const knownPortC* port = byDenseId[static_cast<std::uint32_t>(id)]) return port;
    auto it = ports.find(id);
    return it == ports.end() ? nullptr : &it->second;
}

const portDefinitionC* serverConnectionC::definition(std::int32_t id) const {
    const knownPortC* port = known(id);
    return port == nullptr ? nullptr : &port->definition;
}

namespace {

// The refusals of checkPayload, kept out of its way: every port value of every call passes the check.
[[noreturn, gnu::cold, gnu::noinline]] void refusePayload(std::int32_t id, std::size_t size, const std::uint64_t* expected) {
    if (expected != nullptr && size != *expected)
        throw "Port " + std::to_string(id) + " takes " + std::to_string(*expected) + " value bytes, not " +
            std::to_string(size);
    throw "Port " + std::to_string(id) + ": value too large to send";
}

}  // namespace

void serverConnectionC::checkPayload(std::int32_t id, std::span<const std::uint8_t> bytes) const {
    const knownPortC* port = known(id);
    if ((port == nullptr || bytes.size() == port->valueBytes) && bytes.size() <= std::numeric_limits<std::uint32_t>::max())
        [[likely]] {
        if (port != nullptr) port->valued = true;
        return;
    }
    refusePayload(id, bytes.size(), port != nullptr ? &port->valueBytes : nullptr);
}

void serverConnectionC::portValue(std::int32_t id, std::span<const std::uint8_t> bytes) {
    checkPayload(id, bytes);
    channelPtr->writeUChar(static_cast<std::uint8_t>(messageCode::portValue));
    channelPtr->writeInt(id);
    channelPtr->writeBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void serverConnectionC::portValueRef(std::int32_t id, std::span<const std::uint8_t> bytes) {
    checkPayload(id, bytes);
    std::uint8_t head[1 + sizeof id] = {static_cast<std::uint8_t>(messageCode::portValue)};
    std::memcpy(head + 1, &id, sizeof id);
    // An empty payload has nothing to point at, and a reference piece needs an address. A small one
    // is copied after its code and id all the same: each piece is walked on its own by the send,
    // which costs more than the copy of a few hundred bytes, and a call of hundreds of small ports
    // would go out as twice as many pieces.
    if (bytes.size() > copiedPayloadBytes) {
        channelPtr->writeBytes(head, sizeof head);
        channelPtr->writeRef(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    } else {
        channelPtr->writeBytes(head, sizeof head, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
}

// The typed forms need the port's definition, both to pick the layout and to refuse a value of the
// wrong type before it reaches the server.
void serverConnectionC::checkedValue(std::int32_t id, portKind kind, const void* data, std::uint64_t bytes) {
    const portDefinitionC* def = definition(id);
    if (def == nullptr)
        throw "Port " + std::to_string(id) + " is not registered";
    if (def->kind != kind)
        throw "Port " + std::to_string(id) + " was registered with code " + std::to_string(int(def->kind)) +
            ", not " + std::to_string(int(kind));
    portValue(id, std::span(static_cast<const std::uint8_t*>(data), bytes));
}

void serverConnectionC::portStdLogic(std::int32_t id, const std::string& text) {
    static constexpr char table[] = "UX01ZWLH-";
    std::vector<std::uint8_t> codes;
    for (char c : text) {
        const char* at = std::strchr(table, c);
        if (c == '\0' || at == nullptr)
            throw "Port " + std::to_string(id) + ": '" + std::string(1, c) + "' is not a std_logic character";
        codes.push_back(static_cast<std::uint8_t>(at - table));
    }
    checkedValue(id, portKind::stdLogic, codes.data(), codes.size());
}

void serverConnectionC::portIntegers(std::int32_t id, std::span<const std::int32_t> values) {
    checkedValue(id, portKind::integer, values.data(), values.size_bytes());
}

void serverConnectionC::portReals(std::int32_t id, std::span<const double> values) {
    checkedValue(id, portKind::real, values.data(), values.size_bytes());
}

void serverConnectionC::portTimes(std::int32_t id, std::span<const std::int64_t> values) {
    checkedValue(id, portKind::time, values.data(), values.size_bytes());
}

void serverConnectionC::portIndices(std::int32_t id, std::span<const std::int32_t> indices) {
    const portDefinitionC* def = definition(id);
    if (def == nullptr)
        throw "Port " + std::to_string(id) + " is not registered";
    if (def->kind == portKind::enum32) {
        checkedValue(id, portKind::enum32, indices.data(), indices.size_bytes());
        return;
    }
    std::vector<std::uint8_t> bytes;
    for (std::int32_t i : indices) {
        if (i < 0 || i > 255)
            throw "Port " + std::to_string(id) + ": index " + std::to_string(i) + " does not fit one byte";
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    if (def->kind != portKind::enum8 && def->kind != portKind::charLiteral)
        throw "Port " + std::to_string(id) + " takes no literal indices";
    checkedValue(id, def->kind, bytes.data(), bytes.size());
}

void serverConnectionC::portLiterals(std::int32_t id, const std::string& characters) {
    const portDefinitionC* def = definition(id);
    if (def == nullptr || def->kind != portKind::charLiteral)
        throw "Port " + std::to_string(id) + " is not a registered character literal port";
    std::vector<std::int32_t> indices;
    for (char c : characters) {
        const auto at = def->literals.find(c);
        if (at == std::string::npos)
            throw "Port " + std::to_string(id) + ": '" + std::string(1, c) + "' is not one of its literals";
        indices.push_back(def->low + static_cast<std::int32_t>(at));
    }
    portIndices(id, indices);
}

void serverConnectionC::portLabels(std::int32_t id, const std::vector<std::string>& labels) {
    const portDefinitionC* def = definition(id);
    if (def == nullptr || (def->kind != portKind::enum8 && def->kind != portKind::enum32))
        throw "Port " + std::to_string(id) + " is not a registered enumeration port";
    std::vector<std::int32_t> indices;
    for (const std::string& label : labels) {
        const auto at = std::find(def->labels.begin(), def->labels.end(), label);
        if (at == def->labels.end())
            throw "Port " + std::to_string(id) + ": '" + label + "' is not one of its labels";
        indices.push_back(def->low + static_cast<std::int32_t>(at - def->labels.begin()));
    }
    portIndices(id, indices);
}

void serverConnectionC::remoteShutdown() {
    channelPtr->writeUChar(static_cast<std::uint8_t>(messageCode::remoteShutdown));
    channelPtr->flush();
}

void serverConnectionC::sendRaw(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::string("Raw block too large to send");
    channelPtr->writeBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void serverConnectionC::flush() {
    withoutLineEnd([&] { channelPtr->flush(); });
}

void serverConnectionC::readPortValue(replyCursorC& cursor, std::vector<portValueC>& values, std::size_t at) {
    const std::int32_t id = channelPtr->readInt();
    auto registered = [&] {
        const knownPortC* known = this->known(id);
        if (known == nullptr)
            throw badReply("value for port " + std::to_string(id) + ", which this client never registered");
        return known;
    };
    const knownPortC* port = nullptr;
    bool repeated = false;
    if (functionRecord* function = cursor.function) {
        // Mostly the port listed next; otherwise searched for, and the guess goes on after it.
        std::size_t place;
        if (cursor.next < function->listed.size() && function->listed[cursor.next] == id) {
            place = function->sortedAt[cursor.next];
        } else {
            const auto found = std::lower_bound(function->inPorts.begin(), function->inPorts.end(), id);
            if (found == function->inPorts.end() || *found != id) {
                registered();
                throw badReply("value for port " + std::to_string(id) + ", which the called function does not drive");
            }
            place = static_cast<std::size_t>(found - function->inPorts.begin());
        }
        cursor.next = function->listedAt[place] + 1;
        port = function->found[place];
        if (port == nullptr) port = function->found[place] = registered();
        char& flag = sentFlags[place];
        repeated = flag != 0;
        flag = 1;
    } else {
        port = registered();
        for (std::size_t k = 0; k < at; ++k) repeated = repeated || values[k].id == id;
    }
    // The server sends each changed port once per call; a repeat would let a reply grow without end.
    if (repeated)
        throw badReply("second value for port " + std::to_string(id) + " in one reply");
    const std::uint64_t size = port->valueBytes;
    if (size > maxValueBytes)
        throw badReply("value for port " + std::to_string(id) + " would take " + std::to_string(size) + " bytes");
    if (at == values.size())
        values.emplace_back();
    portValueC& value = values[at];
    value.id = id;
    value.kind = port->definition.kind;
    // Storage of this size or more was made by an earlier reply; the bytes are overwritten right
    // away, so a vector that already has the size is neither grown nor cleared.
    value.bytes.resize(static_cast<std::size_t>(size));
    channelPtr->readHeld(value.bytes.data(), static_cast<std::uint32_t>(size));
}

callReplyC serverConnectionC::readReply() {
    callReplyC reply;
    readReply(reply);
    return reply;
}

void serverConnectionC::readReply(callReplyC& reply) {
    withoutLineEnd([&] { readReplyOnce(reply); });
}

void serverConnectionC::readReplyOnce(callReplyC& reply) {
    channelPtr->flush();
    const auto sentAt = std::chrono::steady_clock::now();
    channelPtr->awaitInput(replyWait);
    replyCursorC cursor;
    if (!pendingCalls.empty()) {
        auto it = functions.find(pendingCalls.front());
        if (it != functions.end())
            cursor.function = &it->second;
        pendingCalls.pop_front();
    }
    sentFlags.assign(cursor.function != nullptr ? cursor.function->inPorts.size() : 0, 0);
    reply.status = replyStatus::noNextTime;
    reply.nextTime = 0;
    reply.errorText.clear();
    std::size_t count = 0;
    // Entries beyond those this reply fills go when it is complete; until then they keep their
    // storage for the values still to come.
    auto complete = [&reply, &count] { reply.values.resize(count); };
    bool first = true;
    for (;;) {
        const std::uint8_t code = channelPtr->readUChar();
        if (first) {
            replyWait.endedSince(sentAt);
            first = false;
        }
        switch (static_cast<messageCode>(code)) {
            case messageCode::portValue:
                readPortValue(cursor, reply.values, count);
                ++count;
                continue;
            case messageCode::replyNextTime:
                reply.status = replyStatus::nextTime;
                reply.nextTime = channelPtr->readInt64();
                complete();
                return;
            case messageCode::replyNoNextTime:
                reply.status = replyStatus::noNextTime;
                complete();
                return;
            case messageCode::replySameError:
                reply.status = replyStatus::sameError;
                reply.errorText = lastError;
                complete();
                return;
            case messageCode::replyError: {
                reply.status = replyStatus::error;
                const std::uint16_t length = channelPtr->readUShort();
                reply.errorText.resize(length);
                channelPtr->readBytes(reply.errorText.data(), length);
                lastError = reply.errorText;
                complete();
                return;
            }
            default:
                throw badReply("unexpected message code " + std::to_string(code));
        }
    }
}

// The channel's reads wait no longer than the one deadline of the whole read, and so does the flush
// of what is queued where it waits for the peer. After a time-out the rest of the message
// may still come, and would be taken for the start of the next: the connection is ended.
template <typename readT>
bool serverConnectionC::withinDeadline(std::chrono::milliseconds timeout, readT&& read) {
    try {
        const vindar::readDeadlineC bound(*channelPtr, timeout);
        channelPtr->flush();
        read();
        return true;
    } catch (const vindar::failure::timedOutC&) {
        close();
        return false;
    }
}

bool serverConnectionC::readReplyWithin(callReplyC& reply, std::chrono::milliseconds timeout) {
    return withinDeadline(timeout, [&] { readReply(reply); });
}

callReplyC serverConnectionC::readReply(std::chrono::milliseconds timeout) {
    callReplyC reply;
    if (!readReplyWithin(reply, timeout))
        throw "No reply from the server within " + std::to_string(timeout.count()) + " ms";
    return reply;
}

std::optional<std::vector<std::uint8_t>> serverConnectionC::readUntilClosed(std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    const bool ended = withinDeadline(timeout, [&] {
        std::uint8_t block[4096];
        try {
            while (std::uint32_t n = channelPtr->readSome(block, sizeof block))
                got.insert(got.end(), block, block + n);
        } catch (const vindar::failure::closedByPeerC&) {
            // A reset ends the connection as well as an orderly close does.
        }
    });
    if (!ended)
        return std::nullopt;
    return got;
}

std::vector<std::string> serverConnectionC::labels(const portValueC& value) const {
    const portDefinitionC* def = definition(value.id);
    if (def == nullptr || (def->kind != portKind::enum8 && def->kind != portKind::enum32))
        throw "Port " + std::to_string(value.id) + " is not a registered enumeration port";
    std::vector<std::string> out;
    for (std::int32_t index : value.indices()) {
        const std::int64_t at = std::int64_t{index} - def->low;
        out.push_back(at >= 0 && at < std::int64_t(def->labels.size()) ? def->labels[std::size_t(at)] : "?");
    }
    return out;
}

std::string serverConnectionC::literals(const portValueC& value) const {
    const portDefinitionC* def = definition(value.id);
    if (def == nullptr || def->kind != portKind::charLiteral)
        throw "Port " + std::to_string(value.id) + " is not a registered character literal port";
    std::string out;
    for (std::int32_t index : value.indices()) {
        const std::int64_t at = std::int64_t{index} - def->low;
        out.push_back(at >= 0 && at < std::int64_t(def->literals.size()) ? def->literals[std::size_t(at)] : '?');
    }
    return out;
}

}  // namespace tresso
