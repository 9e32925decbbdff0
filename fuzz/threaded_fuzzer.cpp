// threaded_fuzzer.cpp: the protocol fuzzer's threaded target, the whole path a simulator's bytes take.
//
// Each input is what a simulator sends after a good handshake. It travels over a real loopback
// connection into the real connection loop (socket channel, handshake, clientC::dispatch), and every
// call request runs its job on a real Zelmar host thread through the real host thread manager, with
// the fuzz functions. The replies are read and dropped by a peer thread, so that no input can stall
// the server on a full socket. It finds what the fast target cannot (a hand-off between threads, a
// zx call made off Zelmar's thread) at a few hundred inputs a second; the fast target
// (protocol_fuzzer.cpp) takes the same inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_functions.h"
#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "protocol/array_disposal_list.h"
#include "server/connection_loop.h"
#include "support/socket_pair.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"
#include "zelmar.h"

namespace {

struct rigC {
    rigC() {
        vindar::fuzz::defineFuzzFunctions(host);
        vindar::zThreadMgrC::start();
    }
    zelmar::hostC host;
    vindar::zThreadMgrC manager;
};

// The port of a socket's own end, or of its peer's.
std::uint16_t portOf(win32::SOCKET s, bool peer) {
    win32::sockaddr_in where{};
    int length = sizeof where;
    auto* address = reinterpret_cast<win32::sockaddr*>(&where);
    const int failed = peer ? win32::getpeername(s, address, &length) : win32::getsockname(s, address, &length);
    return failed != 0 ? 0 : win32::ntohs(where.sin_port);
}

// A loopback connection whose server end is sure to be ours: any process on this machine may connect
// to a listening port, and a stranger taken for the simulator would make the input mean nothing.
struct loopbackPairC {
    loopbackPairC() {
        vindar::test::listenerC listener;
        simulator = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
        win32::sockaddr_in where{};
        where.sin_family = win32::AF_INET;
        where.sin_port = win32::htons(listener.port());
        where.sin_addr.s_addr = win32::htonl(win32::INADDR_LOOPBACK);
        if (win32::connect(simulator, reinterpret_cast<win32::sockaddr*>(&where), sizeof where) != 0) std::abort();
        const std::uint16_t own = portOf(simulator, false);
        for (;;) {
            server = listener.accept();
            if (portOf(server, true) == own) break;
            win32::closesocket(server);
        }
    }
    ~loopbackPairC() {
        win32::closesocket(simulator);
        if (server != win32::INVALID_SOCKET) win32::closesocket(server);
    }
    win32::SOCKET simulator = win32::INVALID_SOCKET;
    win32::SOCKET server = win32::INVALID_SOCKET;
};

rigC& rig() {
    // Built once and never destroyed: libFuzzer ends the process from inside its own loop.
    static rigC* r = new rigC;
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rig();
    loopbackPairC pair;
    const win32::SOCKET simulator = pair.simulator;

    std::vector<std::uint8_t> stream = {vindar::greetingCode,
                                        vindar::handshakeIdentification[0],
                                        vindar::handshakeIdentification[1],
                                        vindar::handshakeIdentification[2],
                                        vindar::handshakeVersionMajor,
                                        vindar::handshakeVersionMinor,
                                        vindar::handshakePlatform};
    stream.insert(stream.end(), data, data + size);

    // The simulator's end: one thread sends the stream and then its end, the other takes whatever
    // the server answers until the server closes.
    std::thread sender([&] {
        try {
            vindar::test::sendAll(simulator, stream);
        } catch (...) {
            // The server ended the connection before taking everything: that is an outcome too.
        }
        vindar::test::shutdownSend(simulator);
    });
    std::size_t answered = 0;
    std::thread reader([&] { answered = vindar::test::readToEnd(simulator).size(); });

    const win32::SOCKET server = pair.server;
    std::string ended = "(not a text)";
    try {
        vindar::socketChannelC channel(server);
        vindar::serveConnection(channel, false);
    } catch (const std::string& text) {
        ended = text;
    } catch (...) {
        // Every input ends its connection somehow; what must not happen is a crash or a hang.
    }
    vindar::closeConnectionSocket(server);
    pair.server = win32::INVALID_SOCKET;
    sender.join();
    reader.join();
    // For whoever tends the corpus: how far each seed got.
    if (std::getenv("VINDAR_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "%zu bytes in, %zu bytes answered, ended with: %s\n", size, answered, ended.c_str());
    // The ended connection's kept arrays wait for a call job; destroy them now so that one input's
    // memory never shows up in the next one's.
    rig().host.runOnHost([] { vindar::drainArrayDisposalList(); });
    return 0;
}
