// callRigC: a real host thread, a started host thread manager and clientC behind real loopback sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/server_connection.h"
#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "platform/winsock2.h"
#include "porttypes/array_disposal_list.h"
#include "protocol/client.h"
#include "transport/handshake_codes.h"
#include "transport/socket_channel.h"
#include "transport/socket_wrappers.h"
#include "zelmar.h"

namespace vindar::test {

using namespace std::chrono_literals;

// One simulator connection. The server end runs on its own thread exactly as a connection loop
// will: channel, client object, server handshake, then code byte after code byte into dispatch until
// a text ends it; the client object is gone before the end is announced. The simulator end is the
// client library over its own socket.
//
// A watchdog closes the simulator's socket when a wait for the server outlives its bound, which
// wakes the blocked read: a hang fails the test instead of holding it until the ctest time-out.
class connectionC {
public:
    connectionC(win32::SOCKET listening, std::uint16_t port, bool timeAsInt64) {
        server = std::thread([this, listening, timeAsInt64] { serve(listening, timeAsInt64); });
        simSocket = createSocket();
        win32::sockaddr_in address{};
        address.sin_family = win32::AF_INET;
        address.sin_port = win32::htons(port);
        address.sin_addr.s_addr = win32::htonl(win32::INADDR_LOOPBACK);
        if (win32::connect(simSocket, reinterpret_cast<win32::sockaddr*>(&address), sizeof address) != 0)
            throw std::string("test connection failed: ") + sockErrorTextLast(nullptr);
        auto channel = std::make_unique<socketChannelC>(simSocket);
        channel->clientHandshake(greetingCode);
        win32::SOCKET s = simSocket;
        sim = std::make_unique<tresso::serverConnectionC>(std::move(channel), [s] {
            try {
                shutdownAndClose(s);
            } catch (...) {
                // The watchdog may have closed it already.
            }
        });
        watchdog = std::thread([this] { watch(); });
    }

    ~connectionC() {
        sim.reset();  // closes the socket, which ends the server loop if it still runs
        {
            std::lock_guard<std::mutex> hold(m);
            stopping = true;
        }
        changed.notify_all();
        watchdog.join();
        server.join();
    }

    // Runs a step that waits for the server, under the watchdog.
    template <typename F>
    auto guarded(F step, std::chrono::seconds bound = 20s) {
        arm(bound);
        struct disarmC {
            connectionC* c;
            ~disarmC() { c->arm(0s); }
        } disarm{this};
        return step();
    }

    tresso::callReplyC call(std::int32_t id, std::int64_t time) {
        sim->call(id, time);
        return guarded([&] { return sim->readReply(); });
    }
    tresso::callReplyC callAs(std::int32_t id, std::int64_t time, const std::string& name) {
        sim->callAs(id, time, name);
        return guarded([&] { return sim->readReply(); });
    }
    // Exactly n raw bytes of the server's answer, after flushing what is queued.
    std::vector<std::uint8_t> readRaw(std::size_t n) {
        sim->flush();
        std::vector<std::uint8_t> bytes(n);
        guarded([&] {
            if (n > 0) sim->channel().readBytes(bytes.data(), static_cast<std::uint32_t>(n));
        });
        return bytes;
    }

    // Flushes what is queued (when the simulator is still there) and waits for the server end to finish; answers the text that ended it.
    std::string waitEnd(std::chrono::seconds bound = 20s) {
        try {
            if (sim) sim->flush();
        } catch (const std::string&) {
            // The server may have closed first.
        }
        std::unique_lock<std::mutex> hold(m);
        if (!changed.wait_for(hold, bound, [this] { return ended; })) return "(connection still open)";
        return endText;
    }
    bool hasEnded() {
        std::lock_guard<std::mutex> hold(m);
        return ended;
    }

    std::unique_ptr<tresso::serverConnectionC> sim;

private:
    void serve(win32::SOCKET listening, bool timeAsInt64) {
        std::string text = "(no text)";
        win32::SOCKET s = win32::INVALID_SOCKET;
        try {
            s = acceptSocket(listening);
            socketChannelC channel(s);
            clientC client(channel, timeAsInt64);
            channel.serverHandshake(greetingCode);
            for (;;) client.dispatch(channel.readUChar());
        } catch (const std::string& failure) {
            text = failure;
        } catch (...) {
            // The server's end is recorded as what it was: something other than a text.
            text = "(not a text)";
        }
        if (s != win32::INVALID_SOCKET) {
            try {
                shutdownAndClose(s);
            } catch (...) {
                // The channel closes a socket that was reset; there may be nothing left to close.
            }
        }
        {
            std::lock_guard<std::mutex> hold(m);
            ended = true;
            endText = text;
        }
        changed.notify_all();
    }

    void arm(std::chrono::seconds bound) {
        {
            std::lock_guard<std::mutex> hold(m);
            deadline = bound.count() == 0 ? std::chrono::steady_clock::time_point::max()
                                          : std::chrono::steady_clock::now() + bound;
        }
        changed.notify_all();
    }

    void watch() {
        std::unique_lock<std::mutex> hold(m);
        while (!stopping) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the server did not answer in time";
                deadline = std::chrono::steady_clock::time_point::max();
                try {
                    closeSocket(simSocket);
                } catch (...) {
                    // The server may have closed it already; the watch only makes sure it ends.
                }
                continue;
            }
            if (deadline == std::chrono::steady_clock::time_point::max())
                changed.wait(hold);
            else
                changed.wait_until(hold, deadline);
        }
    }

    win32::SOCKET simSocket = win32::INVALID_SOCKET;
    std::thread server;
    std::thread watchdog;
    std::mutex m;
    std::condition_variable changed;
    bool ended = false;
    bool stopping = false;
    std::string endText;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The host, the manager and a listening socket on a free loopback port. Test functions are defined
// in C++ on the host with define().
class callRigC : public ::testing::Test {
protected:
    void SetUp() override {
        win32::WSADATA data;
        ASSERT_EQ(win32::WSAStartup(0x0202, &data), 0);
        listening = createSocket();
        win32::sockaddr_in address{};
        address.sin_family = win32::AF_INET;
        address.sin_port = 0;
        address.sin_addr.s_addr = win32::htonl(win32::INADDR_LOOPBACK);
        bindSocket(listening, reinterpret_cast<win32::sockaddr*>(&address), sizeof address);
        listenSocket(listening, 8);
        int length = sizeof address;
        ASSERT_EQ(win32::getsockname(listening, reinterpret_cast<win32::sockaddr*>(&address), &length), 0);
        port = win32::ntohs(address.sin_port);
        zThreadMgrC::start();
    }

    void TearDown() override {
        zThreadMgrC::shutdown();
        // The arrays of the last connections wait for a call job that will not come; destroy them on
        // the host thread, so that the leak checker sees only what a call really leaked.
        host.runOnHost([] { drainArrayDisposalList(); });
        closeSocket(listening);
        host.stop();
        win32::WSACleanup();
    }

    std::unique_ptr<connectionC> connect(bool timeAsInt64 = false) {
        return std::make_unique<connectionC>(listening, port, timeAsInt64);
    }

    // Runs body on the host thread and fails the test when it raised.
    void onHost(std::function<void()> body) {
        zelmar::resultC result = host.runOnHost(std::move(body));
        ASSERT_TRUE(result.ok) << result.errorText;
    }
    // Zelmar's last error text, as lasterr answers it.
    std::string lastError() {
        std::string text;
        onHost([&] {
            zxArray* out[1] = {nullptr};
            if (zexCallZelmar(1, out, 0, nullptr, "lasterr") == 0 && out[0] != nullptr) {
                char* bytes = zxArrayToString(out[0]);
                if (bytes != nullptr) text = bytes;
                zxFree(bytes);
                zxDestroyArray(out[0]);
            }
        });
        return text;
    }

    zelmar::hostC host;
    zThreadMgrC manager;  // as the gateway makes it, on first use
    win32::SOCKET listening = win32::INVALID_SOCKET;
    std::uint16_t port = 0;
};

// A readable rendering of a Zelmar value, for checks on what a function was given:
//   null, 'text' (1-by-n characters), 1.5e-07 (double scalar), int64(150), [1 2 3] (double row),
//   {a: ..., b: ...} (1-by-1 structure, fields in order), MxN struct / MxN char '...' otherwise.
inline std::string show(const zxArray* a) {
    if (a == nullptr) return "null";
    std::string dims = std::to_string(zxGetM(a)) + "x" + std::to_string(zxGetN(a));
    switch (zxGetClassID(a)) {
    case zxSTRUCT_CLASS: {
        std::string text = (zxGetM(a) == 1 && zxGetN(a) == 1) ? "{" : dims + " struct {";
        for (int f = 0; f < zxGetNumberOfFields(a); ++f) {
            if (f > 0) text += ", ";
            text += zxGetFieldNameByNumber(a, f);
            if (zxGetNumberOfElements(a) > 0) text += ": " + show(zxGetFieldByNumber(a, 0, f));
        }
        return text + "}";
    }
    case zxCHAR_CLASS: {
        std::string text;
        const zxChar* c = static_cast<const zxChar*>(zxGetData(a));
        for (zwSize i = 0; i < zxGetNumberOfElements(a); ++i)
            text += c[i] < 128 ? static_cast<char>(c[i]) : '?';
        return (zxGetM(a) == 1 ? "" : dims + " char ") + ("'" + text + "'");
    }
    case zxDOUBLE_CLASS: {
        const double* d = static_cast<const double*>(zxGetData(a));
        auto number = [](double v) {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.17g", v);
            // Shortest form that reads back the same.
            for (int precision = 1; precision <= 17; ++precision) {
                char shorter[40];
                std::snprintf(shorter, sizeof shorter, "%.*g", precision, v);
                if (std::strtod(shorter, nullptr) == v) return std::string(shorter);
            }
            return std::string(buffer);
        };
        if (zxGetNumberOfElements(a) == 1) return number(d[0]);
        std::string text = zxGetM(a) == 1 ? "[" : dims + " [";
        for (zwSize i = 0; i < zxGetNumberOfElements(a); ++i) text += (i ? " " : "") + number(d[i]);
        return text + "]";
    }
    case zxINT64_CLASS:
        if (zxGetNumberOfElements(a) == 1)
            return "int64(" + std::to_string(*static_cast<const std::int64_t*>(zxGetData(a))) + ")";
        return dims + " int64";
    default:
        return dims + " class " + std::to_string(zxGetClassID(a));
    }
}

// What a test function saw in each call: its argument count and each argument shown. Written on the
// host thread, read by the test thread.
class callLogC {
public:
    struct seenC {
        int nrhs;
        std::vector<std::string> args;
    };
    void record(int nrhs, const zxArray* prhs[]) {
        seenC seen{nrhs, {}};
        for (int i = 0; i < nrhs; ++i) seen.args.push_back(show(prhs[i]));
        std::lock_guard<std::mutex> hold(m);
        calls.push_back(std::move(seen));
    }
    std::vector<seenC> all() {
        std::lock_guard<std::mutex> hold(m);
        return calls;
    }
    seenC last() {
        std::lock_guard<std::mutex> hold(m);
        return calls.empty() ? seenC{-1, {}} : calls.back();
    }

private:
    std::mutex m;
    std::vector<seenC> calls;
};

// Output helpers for test functions (host thread).
inline zxArray* emptyArray() { return zxCreateDoubleMatrix(0, 0, zxREAL); }
inline zxArray* int64Scalar(std::int64_t v) {
    zxArray* a = zxCreateNumericMatrix(1, 1, zxINT64_CLASS, zxREAL);
    *static_cast<std::int64_t*>(zxGetData(a)) = v;
    return a;
}
// A 1-by-1 structure with text fields: {{"q", "1"}, ...}.
inline zxArray* textStruct(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<const char*> names;
    for (const auto& f : fields) names.push_back(f.first.c_str());
    zxArray* s = zxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t i = 0; i < fields.size(); ++i)
        zxSetFieldByNumber(s, 0, static_cast<int>(i), zxCreateString(fields[i].second.c_str()));
    return s;
}

}  // namespace vindar::test
