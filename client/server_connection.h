// serverConnectionC: the simulator's end of a connection to a Vindar server.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/call_reply.h"
#include "platform/co_location.h"
#include "client/port_definition.h"
#include "client/port_value.h"
#include "platform/wait_policy.h"
#include "transport/message_codes.h"

namespace vindar {
class channelC;
}

namespace tresso {

// Message codes of the protocol, as both ends send them; their values are the server's own
// (transport/message_codes.h).
enum class messageCode : std::uint8_t {
    remoteShutdown = vindar::remoteShutdown,
    registerFunction = vindar::registerFunction,
    renameFunction = vindar::renameFunction,
    callFunction = vindar::callFunction,
    callFunctionAs = vindar::callFunctionAs,
    replyNextTime = vindar::replyNextTime,
    replyNoNextTime = vindar::replyNoNextTime,
    replySameError = vindar::replySameError,
    replyError = vindar::replyError,
    portValue = vindar::portValue,
};

// Queues registrations, port values and call requests on the same channel classes the server uses,
// and reads the server's replies. Messages leave on flush; readReply flushes first, so a call is
// never left waiting in the queue while its reply is awaited. Only a call is ever answered.
//
// The client keeps every definition it has sent, so that it can size the value payloads of replies,
// and every function's in ports, so that a reply may only name ports the called function drives.
// A reply that breaks either rule raises a text and nothing past it is read.
//
// Threads: one thread uses a client at a time.
class serverConnectionC {
public:
    // Connects over TCP to host:port (a name or a dotted address) and runs the client handshake.
    // Throws the handshake's text, or the socket failure's text when no connection is made. A peer
    // that accepts but has not answered the handshake within handshakeTimeout is no server either.
    static std::unique_ptr<serverConnectionC> connect(const std::string& host, std::uint16_t port,
                                            std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10));

    // Takes a channel that is already connected; close ends the transport when the client goes.
    serverConnectionC(std::unique_ptr<vindar::channelC> channel, std::function<void()> close);
    ~serverConnectionC();
    serverConnectionC(const serverConnectionC&) = delete;
    serverConnectionC& operator=(const serverConnectionC&) = delete;

    void registerFunction(std::int32_t id, const std::string& name, std::int8_t precision,
                          const std::vector<std::int32_t>& outPorts, const std::vector<std::int32_t>& inPorts);
    void renameFunction(std::int32_t id, const std::string& name);
    // time: the current simulation time in units of the function's precision.
    void call(std::int32_t functionId, std::int64_t time);
    void callAs(std::int32_t functionId, std::int64_t time, const std::string& name);

    // One registration per port type. dims are in wire order; none for a scalar.
    void registerStdLogic(std::int32_t id, const std::string& path, const std::vector<std::int32_t>& dims = {});
    void registerReal(std::int32_t id, const std::string& path, const std::vector<std::int32_t>& dims = {});
    void registerInteger(std::int32_t id, const std::string& path, std::int32_t left, std::int32_t right,
                         const std::vector<std::int32_t>& dims = {});
    void registerTime(std::int32_t id, const std::string& path, std::int8_t precision,
                      const std::vector<std::int32_t>& dims = {});
    // literals: the character of each index from low to high.
    void registerCharLiteral(std::int32_t id, const std::string& path, std::uint8_t low, std::uint8_t high,
                             const std::string& literals, const std::vector<std::int32_t>& dims = {});
    // high 0 stands for 256; labels: one per index from low to high.
    void registerEnum8(std::int32_t id, const std::string& path, std::uint8_t low, std::uint8_t high,
                       const std::vector<std::string>& labels, const std::vector<std::int32_t>& dims = {});
    void registerEnum32(std::int32_t id, const std::string& path, std::int32_t low, std::int32_t high,
                        const std::vector<std::string>& labels, const std::vector<std::int32_t>& dims = {});
    // Any definition, as built by the caller; the one the typed registrations use.
    void registerPort(const portDefinitionC& definition);

    // The values of a port. For a registered port the payload must have the registered size, or the
    // server would read the next message out of step; an id never registered is sent as given, since
    // the server's answer to it is to be seen.
    void portValue(std::int32_t id, std::span<const std::uint8_t> bytes);
    // As portValue, but the payload is sent from the caller's memory instead of being copied into
    // the queue: it must stay alive and unchanged until the next flush (readReply flushes first).
    // A simulator that keeps its ports' values from call to call spares a copy of every value.
    // A payload of at most copiedPayloadBytes is copied all the same, which costs less than a piece
    // of its own in the send.
    void portValueRef(std::int32_t id, std::span<const std::uint8_t> bytes);
    static constexpr std::size_t copiedPayloadBytes = 512;
    void portStdLogic(std::int32_t id, const std::string& text);  // characters of "UX01ZWLH-"
    void portIntegers(std::int32_t id, std::span<const std::int32_t> values);
    void portReals(std::int32_t id, std::span<const double> values);
    void portTimes(std::int32_t id, std::span<const std::int64_t> values);
    // Enumerations and character literals: literal indices.
    void portIndices(std::int32_t id, std::span<const std::int32_t> indices);
    // Character literal: one literal character per element; enumerations: one label per element.
    void portLiterals(std::int32_t id, const std::string& characters);
    void portLabels(std::int32_t id, const std::vector<std::string>& labels);

    // Ends the link: the server closes the connection. Sent at once.
    void remoteShutdown();

    // Bytes queued exactly as given, for peers that misbehave on purpose.
    void sendRaw(std::span<const std::uint8_t> bytes);
    void flush();

    // Flushes, then reads one reply: the changed in ports, then the status.
    callReplyC readReply();
    // As readReply, into reply, whose port values keep their storage: a caller that reads every
    // reply into the same object allocates and clears nothing per call once its ports have come
    // back once at their sizes. On a failure what reply holds is unspecified.
    void readReply(callReplyC& reply);
    // As readReply, but a reply that has not come whole within timeout ends the connection and
    // raises "No reply from the server within N ms", so a server that hangs fails a test instead of
    // blocking it.
    callReplyC readReply(std::chrono::milliseconds timeout);
    // As readReply(reply), but false when the reply has not come whole within timeout; the
    // connection is then ended, since the rest of a late reply would be taken for the next one's.
    // The wait is the channel's own reads, with one deadline for the whole reply: no thread is made.
    bool readReplyWithin(callReplyC& reply, std::chrono::milliseconds timeout);
    // Flushes, then reads until the server ends the connection: answers what it sent before ending
    // (nothing, when it ends a connection over a fault). nullopt when the connection was still open
    // after timeout; it is then ended by the client.
    std::optional<std::vector<std::uint8_t>> readUntilClosed(std::chrono::milliseconds timeout);

    // Ends the transport now; later operations fail. The destructor does it too.
    void close();

    // Decoding with a registered definition: labels of an enumeration value, characters of a
    // character literal value. An index the definition does not know shows as "?".
    std::vector<std::string> labels(const portValueC& value) const;
    std::string literals(const portValueC& value) const;

    const portDefinitionC* definition(std::int32_t id) const;
    vindar::channelC& channel() { return *channelPtr; }

private:
    // A registered port, with the size of its value payload worked out once.
    struct knownPortC {
        portDefinitionC definition;
        std::uint64_t valueBytes;
        // A value of it was queued: the server holds one from then on. Marked by the value writes,
        // which see the port as the lookup finds it.
        mutable bool valued = false;
    };
    struct functionRecord {
        // The function's in ports, sorted and without repeats: a reply's ports are checked against
        // them by binary search, so a reply with hundreds of ports is not checked in square time.
        std::vector<std::int32_t> inPorts;
        // The same ports in the order of their first listing, which is the order the server sends
        // the changed ones in, each with its place in inPorts; and for each place in inPorts, the
        // one in this list. A reply is read with a guess of the next port from these, checked
        // against the id that came, so that most ports take no search.
        std::vector<std::int32_t> listed;
        std::vector<std::uint32_t> sortedAt;
        std::vector<std::uint32_t> listedAt;
        // For each of inPorts, its registered port once it was found: the client keeps every
        // registration for good and never moves one, so a port once found stays. One not
        // registered yet is looked for again at each reply that names it.
        std::vector<const knownPortC*> found;
        // The ports the function reads (its out ports), as registered; once each of them was
        // registered and has had a value, a call needs no more looking at them.
        std::vector<std::int32_t> readPorts;
        bool readPortsValued = false;
    };
    // Where readPortValue is in the reply of a known function: the listed port it expects next.
    struct replyCursorC {
        functionRecord* function = nullptr;
        std::size_t next = 0;
    };

    void writeText(const std::string& text);
    void writeTime(std::int64_t time);
    void checkedValue(std::int32_t id, portKind kind, const void* data, std::uint64_t bytes);
    // Flushes, then runs read, with the channel's reads (and a flush that waits for the peer)
    // bounded by timeout from now: false when the time ran out, and the connection is ended then.
    template <typename readT>
    bool withinDeadline(std::chrono::milliseconds timeout, readT&& read);
    // Checks the port id and the size of a payload before it is queued, and marks the port valued.
    void checkPayload(std::int32_t id, std::span<const std::uint8_t> bytes) const;
    // Refuses a call of a registered function before anything of it is queued while one of the
    // ports it reads has no value on the server: the server could only end the connection.
    void checkReadPorts(std::int32_t functionId);
    // Reads one port value into values[at], reusing that entry's storage when there is one.
    // cursor.function: the called function's record, or null when it is unknown; sentFlags then
    // holds one flag per entry of its inPorts, set as its value arrives. Without it the values
    // before at are searched instead.
    void readPortValue(replyCursorC& cursor, std::vector<portValueC>& values, std::size_t at);
    // readReply's work; readReply gives its failures the one-line form.
    void readReplyOnce(callReplyC& reply);
    const knownPortC* known(std::int32_t id) const;

    std::unique_ptr<vindar::channelC> channelPtr;
    std::function<void()> closeTransport;
    // By id, looked up for every port value both ways. Nodes of an unordered map stay where they
    // are however it grows, so the function records may keep pointers to its ports.
    std::unordered_map<std::int32_t, knownPortC> ports;
    // The same ports by id for ids from 0 up to a bound, which a lookup takes without the map's
    // hashing and division: a call sends a value for every out port it drives.
    static constexpr std::size_t denseIdsAtLeast = 1024;
    std::vector<const knownPortC*> byDenseId;
    std::unordered_map<std::int32_t, functionRecord> functions;
    // Function ids of the calls sent and not yet answered, oldest first. A call whose function this
    // client never registered is recorded as unknown, and its reply is checked against the ports only.
    std::deque<std::int32_t> pendingCalls;
    // The function last found with every port it reads valued: a simulator calls the same one
    // again and again, and that call then takes no lookup.
    std::optional<std::int32_t> readyFunction;
    // Which of the called function's in ports a reply has named so far; kept to spare its
    // allocation at every reply.
    std::vector<char> sentFlags;
    std::string lastError;
    // After a call leaves, readReply watches the socket for the reply as the wait rule allows
    // (wait_policy.h), before it sleeps in its receive; over the pipe the ring's read watches.
    vindar::waitPlaceC replyWait;
    // The connection's row in the machine's table of co-simulations: each call keeps the calling
    // thread where the table says (co_location.h). Left when the connection closes.
    std::optional<vindar::coLocationC> place;
};

}  // namespace tresso
