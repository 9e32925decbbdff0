// The kinds of failure that callers tell apart: each is still the failure's text, in the system's own
// words, so every catch (std::string&) sees it as it always did.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vindar::failure {

// The peer ended the connection, by an orderly close or a reset: the normal end of a conversation
// for whoever is waiting for it to end.
class closedByPeerC : public std::string {
public:
    static constexpr const char* wording = "Socket connection was closed by the other side";
    closedByPeerC() : std::string(wording) {}
};

// A read's deadline (channelC::setReadDeadline) passed before its bytes came. The peer may still be
// there, but the message it was sending is cut: nothing more of the connection can be read in step.
class timedOutC : public std::string {
public:
    static constexpr const char* wording = "Nothing came from the other side in time";
    timedOutC() : std::string(wording) {}
};

// A WinSock call failed. code() is WinSock's error number; the text is the caller's, usually built
// with sockErrorText (transport/socket_wrappers.h) so that it names the number and its meaning.
class socketErrorC : public std::string {
public:
    socketErrorC(std::int32_t code, std::string text) : std::string(std::move(text)), errorCode(code) {}
    std::int32_t code() const { return errorCode; }

private:
    std::int32_t errorCode;
};

// The bytes from the peer break the protocol: an unknown code, a value that no definition allows, a
// reply that names what was never registered. Nothing past it is read.
class protocolFaultC : public std::string {
public:
    explicit protocolFaultC(std::string text) : std::string(std::move(text)) {}
};

}  // namespace vindar::failure
