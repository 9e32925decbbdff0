// protocol_fuzzer.cpp: libFuzzer driver that feeds a simulator's byte stream to the real dispatch.
//
// Each input is what a simulator sends after a good handshake. It travels over a real loopback
// connection into the real connection loop (socket channel, handshake, clientC::dispatch), and every
// call request runs its job on a real Zelmar host thread through the real host thread manager, with
// a few Zelmar functions defined below. The replies are read and dropped by a peer thread, so that
// no input can stall the server on a full socket.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "porttypes/array_disposal_list.h"
#include "server/connection_loop.h"
#include "support/socket_pair.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"
#include "zelmar.h"

namespace {

// A copy that the output structure may own: cells are copied cell by cell, since a shared data copy
// is for numeric and character data.
zxArray* copyOf(const zxArray* value) {
    if (value == nullptr) return zxCreateDoubleMatrix(0, 0, zxREAL);
    if (!zxIsCell(value)) return zxCreateSharedDataCopy(value);
    zxArray* cells = zxCreateCellArray(zxGetNumberOfDimensions(value), zxGetDimensions(value));
    for (zwSize i = 0; i < zxGetNumberOfElements(value); ++i) zxSetCell(cells, i, copyOf(zxGetCell(value, i)));
    return cells;
}

// Gives every port its own value back under the same field name, so that an inout port goes through
// toHost and then fromHost; asks to be called again a little later.
void echo(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    const zxArray* in = nrhs >= 1 && zxIsStruct(prhs[0]) && zxGetNumberOfElements(prhs[0]) > 0 ? prhs[0] : nullptr;
    const int fields = in != nullptr ? zxGetNumberOfFields(in) : 0;
    std::vector<const char*> names;
    for (int f = 0; f < fields; ++f) names.push_back(zxGetFieldNameByNumber(in, f));
    plhs[0] = zxCreateStructMatrix(1, 1, fields, names.data());
    for (int f = 0; f < fields; ++f) zxSetFieldByNumber(plhs[0], 0, f, copyOf(zxGetFieldByNumber(in, 0, f)));
    if (nlhs >= 2) plhs[1] = zxCreateDoubleScalar(nrhs >= 2 ? zxGetScalar(prhs[1]) * 2 + 1e-9 : 1e-9);
}

// Answers every port in every form the conversions accept and refuse: a number, a text and a cell,
// in turn by the call's time, and a next time of a class that is not allowed every fourth time. The
// time chooses, not a count of calls, so that an input does the same whenever it runs.
void shapes(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    const double now = nrhs >= 2 ? zxGetScalar(prhs[1]) : 0.0;
    const unsigned turn = now >= 0.0 && now < 1e9 ? static_cast<unsigned>(now) : 0u;
    const zxArray* in = nrhs >= 1 && zxIsStruct(prhs[0]) ? prhs[0] : nullptr;
    const int fields = in != nullptr ? zxGetNumberOfFields(in) : 0;
    std::vector<const char*> names;
    for (int f = 0; f < fields; ++f) names.push_back(zxGetFieldNameByNumber(in, f));
    plhs[0] = zxCreateStructMatrix(1, 1, fields, names.data());
    for (int f = 0; f < fields; ++f) {
        zxArray* value = nullptr;
        switch ((turn + static_cast<unsigned>(f)) % 4) {
        case 0: value = zxCreateDoubleScalar(1.0); break;
        case 1: value = zxCreateString("1"); break;
        case 2: {
            value = zxCreateCellMatrix(1, 2);
            zxSetCell(value, 0, zxCreateString("'1'"));
            zxSetCell(value, 1, zxCreateString("run"));
            break;
        }
        default: value = zxCreateString("01XZ"); break;
        }
        zxSetFieldByNumber(plhs[0], 0, f, value);
    }
    if (nlhs >= 2) plhs[1] = turn % 4 == 0 ? zxCreateString("soon") : zxCreateDoubleScalar(1e-9);
}

void failing(int, zxArray*[], int, const zxArray*[]) { zexErrMsgIdAndTxt("fuzz:fails", "fuzzed function failed"); }

struct rigC {
    rigC() {
        host.defineFunction("echo", echo);
        host.defineFunction("shapes", shapes);
        host.defineFunction("fails", failing);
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
