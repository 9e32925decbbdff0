// allowedClientsC: the IPv4 addresses and blocks that a socket server lets connect.
#ifndef VINDAR_SERVER_ALLOWED_CLIENTS_H
#define VINDAR_SERVER_ALLOWED_CLIENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vindar {

// Empty: everyone may connect, as a server started without the 'clients' option lets them.
// Otherwise a peer is admitted when its address lies in one of the blocks. Fixed before the server
// starts; the listener only reads it.
class allowedClientsC {
public:
    // Reads the value of the 'clients' start option: addresses (a.b.c.d) and blocks (a.b.c.d/n),
    // separated by commas, blanks around each allowed. An address is a block of one; the bits of a
    // block's address beyond its prefix are ignored. Fails with a text for an empty list and for an
    // entry that is neither.
    static allowedClientsC parse(const std::string& text);

    // address in network byte order, as accept gives it.
    bool admits(std::uint32_t address) const;
    bool restricts() const { return !blocks.empty(); }

    // Dotted form of an address in network byte order, for the log.
    static std::string dotted(std::uint32_t address);

private:
    struct blockC {
        std::uint32_t network;  // host byte order, the bits beyond the prefix cleared
        std::uint32_t mask;     // host byte order
    };
    std::vector<blockC> blocks;
};

}  // namespace vindar

#endif
