// Tests of the WinSock layer on real loopback sockets: wake-up on close, stale handles, gathered sends, signals, binding.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/descriptor_call.h"
#include "platform/winsock2.h"
#include "support/loopback.h"
#include "support/process.h"


namespace {

using namespace win32;
using loopback::connectedPair;
using loopback::finishes;
using loopback::runBounded;

class Sockets : public loopback::winsockTest {};

// Carries a result and its code out of a worker thread. WinSock keeps the last error per thread,
// so the worker must read it itself, right after its call; the test's own thread would see a
// different one.
struct callResult {
    long long value;
    int error;
};

// Answers the number behind a handle, or -1 if the handle is not a live socket. The call object
// ends with this function, so the number is a snapshot that nothing holds in place afterwards.
int descriptorOf(SOCKET s) {
    descriptorCallC call(reinterpret_cast<HANDLE>(s), descriptorKindE::socket);
    return call ? call.fd() : -1;
}

// Runs `sh -c script` with the descriptors it inherits; answers its exit status.
int runShell(const std::string& script) {
    // A run without an exit status becomes -1, which can't be mistaken for the 0 of success.
    vindar::test::processC shell({"/bin/sh", "-c", script});
    return shell.finish().value_or(-1);
}

// The path is resolved in the child, so the child's own descriptor table is examined. A descriptor
// that survives exec keeps its number there.
bool inheritedByChild(int fd) { return runShell("test -e /proc/self/fd/" + std::to_string(fd)) == 0; }

TEST_F(Sockets, CloseWakesBlockedAcceptWithInterruptedCall) {
    SOCKET l = loopback::listener();
    // 0 means the worker has not started yet, as no thread has that id. The worker stores its id
    // before it enters the call under test.
    std::atomic<int> tid{0};
    auto blocked = runBounded([&] {
        tid = loopback::currentTid();
        SOCKET s = accept(l, nullptr, nullptr);
        return callResult{s == INVALID_SOCKET ? -1 : 0, WSAGetLastError()};
    });
    while (tid == 0) std::this_thread::yield();
    // A stored id proves only that the thread runs. Closing before accept has really blocked would
    // make accept find a stale handle and fail with WSAENOTSOCK, not with the interruption tested
    // here.
    ASSERT_TRUE(loopback::blockedInKernel(tid));
    ASSERT_EQ(closesocket(l), 0);
    // The bounded wait comes before get(), which would otherwise hang the whole test run if the
    // close woke nobody.
    ASSERT_TRUE(finishes(blocked)) << "accept stayed blocked after its socket was closed";
    callResult r = blocked.get();
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.error, WSAEINTR);
    // The retry that the listener makes after 10004 finds no socket any more.
    EXPECT_EQ(accept(l, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Sockets, CloseWakesBlockedReceivesAndSendsWithInterruptedCall) {
    using receiver = int (*)(SOCKET);
    // Lambdas without captures convert to plain function pointers, so one loop can drive calls of
    // different shapes. Each takes the socket and answers the int result of its blocking call.
    const receiver receivers[] = {
        [](SOCKET s) {
            char b[16];
            return recv(s, b, sizeof b, 0);
        },
        [](SOCKET s) {
            char a[4], b[2048];
            WSABUF bufs[2] = {{sizeof a, a}, {sizeof b, b}};
            DWORD got = 0, flags = 0;
            return WSARecv(s, bufs, 2, &got, &flags, nullptr, nullptr);
        },
        [](SOCKET s) {
            // Far more than the socket buffers hold while the peer reads nothing: the send blocks.
            static std::vector<char> big(32 << 20);
            WSABUF buf{static_cast<ULONG>(big.size()), big.data()};
            DWORD sent = 0;
            return WSASend(s, &buf, 1, &sent, 0, nullptr, nullptr);
        },
    };
    // Each round closes its server end, so each needs a pair of its own.
    for (receiver receive : receivers) {
        loopback::pair p = connectedPair();
        std::atomic<int> tid{0};
        auto blocked = runBounded([&] {
            tid = loopback::currentTid();
            int n = receive(p.server);
            return callResult{n, WSAGetLastError()};
        });
        while (tid == 0) std::this_thread::yield();
        ASSERT_TRUE(loopback::blockedInKernel(tid));
        ASSERT_EQ(closesocket(p.server), 0);
        ASSERT_TRUE(finishes(blocked)) << "a call stayed blocked after its socket was closed";
        callResult r = blocked.get();
        // In the send round some bytes have already gone into the socket buffers when the close
        // comes. The answer must still be an error, not a success with a short count.
        EXPECT_EQ(r.value, SOCKET_ERROR);
        EXPECT_EQ(r.error, WSAEINTR);
        closesocket(p.client);
    }
}

// A SOCKET value must not lead to whatever now owns its old descriptor number. The test forces
// that number to be reused, then uses the stale value against the new owner.
TEST_F(Sockets, LateCloseOfAStaleValueTouchesNoNewerSocket) {
    loopback::pair old = connectedPair();
    // Opened before the close below, so that the listener does not take the freed number itself
    // and the client gets it.
    SOCKET l = loopback::listener();
    // Must be read while the socket is open; after the close the lookup would answer -1.
    int oldFd = descriptorOf(old.server);
    ASSERT_EQ(closesocket(old.server), 0);
    // The system hands the freed descriptor number to the next socket at once.
    SOCKET client = loopback::connectTo(loopback::portOf(l));
    ASSERT_EQ(descriptorOf(client), oldFd) << "the trap needs the descriptor number to be reused";
    SOCKET server = accept(l, nullptr, nullptr);
    // Same descriptor number, yet a different handle value: this difference is what lets the layer
    // tell the stale handle from the new one.
    ASSERT_NE(client, old.server);

    EXPECT_EQ(closesocket(old.server), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(shutdown(old.server, SD_BOTH), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // Had the stale close or shutdown reached the reused descriptor, these four bytes would not
    // get through.
    ASSERT_EQ(send(client, "ping", 4, 0), 4);
    char got[4];
    ASSERT_EQ(recv(server, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    for (SOCKET s : {client, server, old.client, l}) closesocket(s);
}

TEST_F(Sockets, UnknownClosedOrNonSocketHandlesFailWithNotSocket) {
    SOCKET closed = socket(2, 1, 0);
    closesocket(closed);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Four ways to be wrong: a value closed before, one never handed out, a live handle of another
    // kind, and the invalid marker.
    const SOCKET values[] = {closed, SOCKET{0x7654320}, reinterpret_cast<SOCKET>(event), INVALID_SOCKET};
    for (SOCKET s : values) {
        char b[4] = {};
        sockaddr_in a = loopback::address(0);
        WSABUF buf{4, b};
        DWORD n = 0, flags = 0;
        // A braced list is evaluated in written order, so closesocket runs last and the error read
        // after the loop is the one it left.
        const int results[] = {
            recv(s, b, 4, 0),
            send(s, b, 4, 0),
            WSASend(s, &buf, 1, &n, 0, nullptr, nullptr),
            WSARecv(s, &buf, 1, &n, &flags, nullptr, nullptr),
            bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a),
            listen(s, 1),
            shutdown(s, SD_BOTH),
            closesocket(s),
        };
        for (int r : results) EXPECT_EQ(r, SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
        // Kept out of the list because accept reports failure as INVALID_SOCKET, a SOCKET, and not
        // as the int SOCKET_ERROR.
        EXPECT_EQ(accept(s, nullptr, nullptr), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    }
    // closesocket refused the event: it is still there.
    EXPECT_EQ(SetEvent(event), TRUE);
    CloseHandle(event);
}

TEST_F(Sockets, WSASendDeliversMoreBuffersThanTheSystemTakesWholeAndInOrder) {
    loopback::pair p = connectedPair();
    // 3000 small pieces (some empty) well past IOV_MAX, and big ones that fill the socket buffers so
    // that sends return early and must go on in the middle of a piece.
    std::vector<std::vector<char>> pieces;
    unsigned char next = 0;
    for (int i = 0; i < 3000; ++i) {
        // Pieces 7, 507, 1007, 1507, 2007 and 2507 are 1 MiB each; the others have 0 to 8 bytes,
        // so piece 0 and piece 9 are empty while piece 10 has one byte.
        std::size_t size = (i % 500 == 7) ? (1 << 20) : static_cast<std::size_t>(i % 9);
        std::vector<char> piece(size);
        // The counter runs on across pieces and wraps at 256, giving 7, 38, 69 and so on. As 31 is
        // odd, 256 bytes in a row all differ, so a shift shows up unless it is a multiple of 256.
        for (char& c : piece) c = static_cast<char>(next++ * 31 + 7);
        pieces.push_back(std::move(piece));
    }
    std::vector<WSABUF> bufs;
    std::string expected;
    for (auto& piece : pieces) {
        // The WSABUF only borrows the bytes: pieces must stay alive and unchanged until the send
        // has returned.
        bufs.push_back({static_cast<ULONG>(piece.size()), piece.data()});
        expected.append(piece.begin(), piece.end());
    }
    // The reader has to run beside the send. With nobody draining the server end, the blocking
    // send would fill the buffers and never finish.
    auto reader = runBounded([&] {
        std::string got;
        char chunk[65536];
        while (got.size() < expected.size()) {
            int n = recv(p.server, chunk, sizeof chunk, 0);
            // An early end or an error leaves the loop, so the size check fails instead of the
            // reader waiting for bytes that never come.
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    });
    DWORD sent = 0;
    ASSERT_EQ(WSASend(p.client, bufs.data(), static_cast<DWORD>(bufs.size()), &sent, 0, nullptr, nullptr), 0)
        << WSAGetLastError();
    // The count covers the whole gathered send, summed over however many system calls it took.
    EXPECT_EQ(sent, expected.size());
    ASSERT_TRUE(finishes(reader));
    std::string got = reader.get();
    ASSERT_EQ(got.size(), expected.size());
    // Compared as a bool so that a mismatch does not print megabytes of both strings.
    EXPECT_TRUE(got == expected) << "bytes arrived out of order";
    closesocket(p.client);
    closesocket(p.server);
}

TEST_F(Sockets, WSARecvFillsTheCallersBufferThenTheLookAheadInOneCall) {
    loopback::pair p = connectedPair();
    ASSERT_EQ(send(p.client, "0123456789", 10, 0), 10);
    char mine[3], ahead[2048];
    WSABUF bufs[2] = {{sizeof mine, mine}, {sizeof ahead, ahead}};
    DWORD got = 0, flags = 0;
    // The return value is 0 for success and the byte count comes back through got. Ten bytes split
    // as 3 into mine and the remaining 7 into ahead.
    ASSERT_EQ(WSARecv(p.server, bufs, 2, &got, &flags, nullptr, nullptr), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(mine, 3), "012");
    EXPECT_EQ(std::string(ahead, 7), "3456789");
    // An orderly close by the peer is a receive of 0 bytes, not an error.
    closesocket(p.client);
    ASSERT_EQ(WSARecv(p.server, bufs, 2, &got, &flags, nullptr, nullptr), 0);
    // got still held 10 from the receive before, so 0 proves that the call wrote it.
    EXPECT_EQ(got, 0u);
    closesocket(p.server);
}

TEST_F(Sockets, SendingToAClosedPeerIsAnErrorReturnNeverASignal) {
    // The default action is set explicitly because an ignored SIGPIPE, which a process can
    // inherit, would let the test pass even if the signal were raised.
    signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test's process
    loopback::pair p = connectedPair();
    closesocket(p.server);
    int error = 0;
    char byte = 'x';
    WSABUF buf{1, &byte};
    // The first sends can succeed, since the kernel takes the bytes before the peer's reset
    // arrives. The loop therefore goes on until one fails. WSASend runs only in rounds where send
    // succeeded, and if nothing ever fails, error stays 0 and the check below reports it.
    for (int i = 0; i < 1000 && error == 0; ++i) {
        DWORD sent = 0;
        if (send(p.client, &byte, 1, 0) == SOCKET_ERROR ||
            WSASend(p.client, &buf, 1, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
            error = WSAGetLastError();
        }
    }
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
    closesocket(p.client);

    loopback::pair q = connectedPair();
    // Here the socket's own sending side is shut down, so the very first send must fail, with a
    // code distinct from those accepted for a peer that left.
    ASSERT_EQ(shutdown(q.client, SD_SEND), 0);
    EXPECT_EQ(send(q.client, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    closesocket(q.client);
    closesocket(q.server);
}

// Polls the kernel's TCP table for up to five seconds until a connection in TIME_WAIT has this
// local port; false when the time runs out. The port is in host order, as the table prints it.
bool timeWaitOnPort(u_short port) {
    char local[16];
    // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90", which matches
    // the last five characters of "0100007F:1F90".
    std::snprintf(local, sizeof local, ":%04X", port);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        // Opened anew each round to get a current table.
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        while (std::getline(tcp, line)) {
            std::istringstream fields(line);
            std::string slot, localAddress, remote, state;
            fields >> slot >> localAddress >> remote >> state;
            // The size check keeps substr in range for short or blank lines. Only the local column
            // is compared, so the client's row, where the port is the remote one, does not count.
            if (localAddress.size() > 5 && localAddress.substr(localAddress.size() - 5) == local && state == "06") {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(Sockets, PortHeldByListenerFailsWithAddressInUseButTimeWaitBindsAgain) {
    SOCKET held = loopback::listener();
    SOCKET second = socket(2, 1, 0);
    sockaddr_in a = loopback::address(loopback::portOf(held));
    EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(second);
    closesocket(held);

    // The server side closes first, as a server shut down with live connections does: its end of
    // the connection stays in TIME_WAIT.
    SOCKET l = loopback::listener();
    u_short port = loopback::portOf(l);
    SOCKET client = loopback::connectTo(port);
    SOCKET server = accept(l, nullptr, nullptr);
    closesocket(server);
    char b;
    // Receiving 0 proves that the server's close reached the client before the client closes. That
    // order is what puts TIME_WAIT on the server's port and not on the client's.
    ASSERT_EQ(recv(client, &b, 1, 0), 0);
    closesocket(client);
    closesocket(l);
    // Without this the bind below could succeed merely because the port was entirely free.
    ASSERT_TRUE(timeWaitOnPort(port));
    SOCKET again = socket(2, 1, 0);
    sockaddr_in same = loopback::address(port);
    EXPECT_EQ(bind(again, reinterpret_cast<sockaddr*>(&same), sizeof same), 0) << WSAGetLastError();
    EXPECT_EQ(listen(again, 1), 0);
    closesocket(again);
}

TEST_F(Sockets, SocketsAreNotInheritedByChildProcesses) {
    loopback::pair p = connectedPair();
    SOCKET created = socket(2, 1, 0);
    for (SOCKET s : {created, p.client, p.server}) {
        EXPECT_FALSE(inheritedByChild(descriptorOf(s))) << "socket " << s;
    }
    // The check itself can see an inherited descriptor.
    int plain = ::dup(descriptorOf(created));
    // dup clears the close-on-exec flag on the copy, so this one must be visible in the child. It
    // shows that the negative results above do not come from a check that always says no.
    EXPECT_TRUE(inheritedByChild(plain));
    ::close(plain);
    for (SOCKET s : {created, p.client, p.server}) closesocket(s);
}

TEST_F(Sockets, DuplicateWithCloseSourceMovesTheSocketToANewValue) {
    SOCKET s = socket(2, 1, 0);
    HANDLE moved = nullptr;
    // Closing the source ends the old handle value but not the socket: the checks below expect the
    // old value to be dead and the new one to bind, stay hidden from children and close normally.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(s), GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
    auto t = reinterpret_cast<SOCKET>(moved);
    EXPECT_NE(t, s);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    sockaddr_in a = loopback::address(0);
    EXPECT_EQ(bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_FALSE(inheritedByChild(descriptorOf(t)));
    EXPECT_EQ(closesocket(t), 0);
}

TEST_F(Sockets, ConnectToAPortWithoutListenerIsRefused) {
    // The port stays bound, not listening, while we connect: a port given back could be taken at once
    // by another process's listener, and the connect would succeed.
    SOCKET bound = socket(2, 1, 0);
    sockaddr_in any = loopback::address(0);
    // Port 0 lets the system choose a free port, which portOf then reads back.
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    u_short port = loopback::portOf(bound);
    SOCKET s = socket(2, 1, 0);
    sockaddr_in a = loopback::address(port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);
    closesocket(bound);
}

TEST_F(Sockets, ReceiveTimeOutFailsWithTimedOut) {
    loopback::pair p = connectedPair();
    // WinSock takes this time-out as a DWORD of milliseconds, where POSIX uses a timeval. Reading
    // back exactly 20 checks the conversion in both directions.
    DWORD ms = 20;
    ASSERT_EQ(setsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof ms), 0);
    DWORD back = 0;
    int length = sizeof back;
    ASSERT_EQ(getsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &length), 0);
    EXPECT_EQ(back, 20u);
    char b;
    // The peer stays open and silent, so only the time-out can end this receive.
    EXPECT_EQ(recv(p.server, &b, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    closesocket(p.client);
    closesocket(p.server);
}

// WSAPoll waits for a socket to become readable no longer than it is told, and reports bytes, a peer
// that left, or a socket closed under it; a handle that is no socket is refused.
TEST_F(Sockets, PollWaitsForReadableWithinItsTimeOut) {
    loopback::pair p = connectedPair();
    WSAPOLLFD readable{p.server, POLLRDNORM, 0};
    const auto start = std::chrono::steady_clock::now();
    // 0 means that no entry became ready, which is neither an error nor a count of sockets
    // watched.
    EXPECT_EQ(WSAPoll(&readable, 1, 30), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(readable.revents, 0);

    ASSERT_EQ(send(p.client, "x", 1, 0), 1);
    EXPECT_EQ(WSAPoll(&readable, 1, 10000), 1);
    EXPECT_EQ(readable.revents & POLLRDNORM, POLLRDNORM);
    char b;
    // Takes the only byte, so that the next readiness can come from nothing but the peer's close.
    ASSERT_EQ(recv(p.server, &b, 1, 0), 1);

    closesocket(p.client);
    EXPECT_EQ(WSAPoll(&readable, 1, 10000), 1);  // the end reads as readable: the receive answers 0
    EXPECT_EQ(recv(p.server, &b, 1, 0), 0);

    loopback::pair q = connectedPair();
    std::atomic<int> tid{0};
    auto waiting = runBounded([&] {
        tid = loopback::currentTid();
        WSAPOLLFD one{q.server, POLLRDNORM, 0};
        // Here the error field carries revents, not an error code. The braced list evaluates left
        // to right, so revents is read after WSAPoll has filled it in. The time-out of -1 sets no
        // limit, so only the close can end the wait.
        return callResult{WSAPoll(&one, 1, -1), one.revents};
    });
    while (tid == 0) std::this_thread::yield();
    ASSERT_TRUE(loopback::blockedInKernel(tid));
    closesocket(q.server);
    ASSERT_TRUE(finishes(waiting)) << "a poll stayed blocked after its socket was closed";
    const callResult r = waiting.get();
    // A socket closed during the wait counts as one reported entry marked POLLNVAL; the call
    // itself succeeds. A socket closed before the call makes it fail, as the end of this test
    // shows.
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(r.error, POLLNVAL);
    closesocket(q.client);

    // A time-out of 0 asks without waiting. The end of the stream stays readable even though a
    // receive has already answered 0 for it.
    EXPECT_EQ(WSAPoll(&readable, 1, 0), 1);  // p.server is still open, at its end
    closesocket(p.server);
    EXPECT_EQ(WSAPoll(&readable, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// FIONREAD tells how much a receive would take without waiting: nothing before the peer sends, all
// of it once the bytes are there; other commands and stale handles are refused.
TEST_F(Sockets, IoctlFionreadCountsWhatHasArrived) {
    const loopback::pair p = connectedPair();
    // Starts at a value that is not expected, so the 0 below must have been written by the call.
    u_long available = 99;
    ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &available), 0);
    EXPECT_EQ(available, 0u);
    ASSERT_EQ(send(p.client, "hello", 5, 0), 5);
    // A finished send does not promise that the bytes are already visible at the other end, so the
    // count is polled with a five-second limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &available), 0);
    } while (available < 5 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(available, 5u);
    char got[5];
    ASSERT_EQ(recv(p.server, got, 5, 0), 5);
    ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &available), 0);
    EXPECT_EQ(available, 0u);

    EXPECT_EQ(ioctlsocket(p.server, 0x8004667E /* FIONBIO */, &available), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // The socket and the command are valid here, so the null result pointer alone causes
    // WSAEFAULT.
    EXPECT_EQ(ioctlsocket(p.server, FIONREAD, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    closesocket(p.client);
    closesocket(p.server);
    EXPECT_EQ(ioctlsocket(p.server, FIONREAD, &available), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

}  // namespace
