// Pipe connections over shared rings: bytes across the wrap and beyond a ring's size, fresh rings
// for each client, peers that die while the other end spins or sleeps, peers that scribble on the
// mapping, and the plain socket that a client without shared memory speaks.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_pipes.h"
#include "platform/pipe_ring_layout.h"
#include "platform/wait_policy.h"
#include "support/private_runtime_dir.h"
#include "support/process.h"

using namespace win32;
using namespace std::chrono_literals;
namespace ring = win32::pipeRing;


namespace {

const char* const pipeName = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";
constexpr auto patience = 10s;
constexpr std::size_t ringBytes = ring::defaultRingBytes;

HANDLE createServer() {
    return CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX, 0, 1, 8192, 8192, 100, nullptr);
}

HANDLE openClient() {
    return CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

struct outcome {
    BOOL ok;
    DWORD error;
    DWORD count;
};

// Runs a call that may block on a thread of its own; tid tells the test which thread that is.
std::future<outcome> inBackground(std::function<BOOL(DWORD&)> call, std::atomic<int>* tid = nullptr) {
    return std::async(std::launch::async, [call, tid] {
        if (tid != nullptr)
            tid->store(static_cast<int>(::syscall(SYS_gettid)));
        DWORD count = 0;
        const BOOL ok = call(count);
        return outcome{ok, ok ? 0 : GetLastError(), count};
    });
}

outcome waitFor(std::future<outcome>& pending) {
    if (pending.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return";
        std::abort();  // a thread blocked for good cannot be joined; end the process instead of hanging
    }
    return pending.get();
}

// Waits, within the patience, until the thread sleeps in the kernel (state S): it has spun its
// budget away and sleeps on the ring's futex.
bool asleep(const std::atomic<int>& tid) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        if (const int t = tid.load(); t != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(t) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 509) & 0xff);
    return bytes;
}

bool writeAll(HANDLE h, const std::string& bytes) {
    DWORD put = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
}

// Reads count bytes in reads of at most `step`.
std::string readExactly(HANDLE h, std::size_t count, std::size_t step = 1 << 30) {
    std::string bytes(count, '\0');
    for (std::size_t done = 0; done < count;) {
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min(step, count - done));
        if (!ReadFile(h, bytes.data() + done, ask, &got, nullptr)) {
            ADD_FAILURE() << "ReadFile failed with " << GetLastError();
            return {};
        }
        done += got;
    }
    return bytes;
}

DWORD readOneError(HANDLE h) {
    char byte;
    DWORD got = 0;
    return ReadFile(h, &byte, 1, &got, nullptr) ? 0 : GetLastError();
}

// How many shared mappings of the pipe layer this process holds (one per end over rings).
int ringMappings() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.find("/memfd:vindar-pipe") != std::string::npos;
    return n;
}

class PipeRings : public ::testing::Test {
protected:
    std::string socketPath() const {
        return runtimeDirectory.pipeDirectory() + "/e505f434-f023-42a6-b06d-defd08434c67.sock";
    }

    vindar::test::privateRuntimeDirC runtimeDirectory;
};

// ---- a connected pair in this process -----------------------------------------------------------

TEST_F(PipeRings, ClientOfThisLayerTalksThroughSharedRings) {
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(ringMappings(), 2) << "one mapping per end";
    ASSERT_TRUE(writeAll(client, "ping"));
    EXPECT_EQ(readExactly(server, 4), "ping");
    ASSERT_TRUE(writeAll(server, "pong"));
    EXPECT_TRUE(FlushFileBuffers(client));
    EXPECT_EQ(readExactly(client, 4), "pong");
    CloseHandle(client);
    CloseHandle(server);
    EXPECT_EQ(ringMappings(), 0) << "the mappings go with the ends";
}

// Messages of sizes around the ring's and far beyond it, written in one call each while the other
// end reads in steps of another size, so the wrap falls at every kind of place: inside a read, at
// its edge, inside a write. The long ones go into the ring past the cache, from any alignment. Each
// step runs in both directions.
TEST_F(PipeRings, BytesArriveInOrderAcrossTheWrapAndBeyondTheRingsSize) {
    struct traffic {
        std::size_t message;
        int messages;
        std::size_t readStep;
    };
    const traffic cases[] = {
        {1, 3000, 1},             {7, 20000, 3},           {4093, 100, 4096},
        {ringBytes / 2 + 3, 6, 4096}, {ringBytes - 1, 5, 1000}, {ringBytes, 4, ringBytes},
        {ringBytes + 1, 4, 7919},     {5 * ringBytes + 17, 2, 1 << 20},
    };
    const HANDLE server = createServer();
    const HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    for (bool toServer : {true, false}) {
        const HANDLE writer = toServer ? client : server;
        const HANDLE reader = toServer ? server : client;
        for (const traffic& t : cases) {
            SCOPED_TRACE(std::to_string(t.message) + " bytes, read in steps of " + std::to_string(t.readStep) +
                         (toServer ? ", to the server" : ", to the client"));
            auto written = std::async(std::launch::async, [&] {
                bool ok = true;
                for (int i = 0; i < t.messages; ++i)
                    ok = ok && writeAll(writer, pattern(t.message, static_cast<unsigned>(i)));
                return ok && FlushFileBuffers(writer);
            });
            bool same = true;
            for (int i = 0; i < t.messages && same; ++i)
                same = readExactly(reader, t.message, t.readStep) == pattern(t.message, static_cast<unsigned>(i));
            EXPECT_TRUE(same);
            ASSERT_EQ(written.wait_for(patience), std::future_status::ready);
            EXPECT_TRUE(written.get());
        }
    }
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(PipeRings, PeekShowsWhatWaitsWithoutTakingIt) {
    const HANDLE server = createServer();
    const HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    char seen[8] = {};
    DWORD copied = 9, total = 9, left = 9;
    EXPECT_TRUE(PeekNamedPipe(server, seen, sizeof seen, &copied, &total, &left));
    EXPECT_EQ(copied, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(left, 0u);

    ASSERT_TRUE(writeAll(client, "abcdef"));
    EXPECT_TRUE(PeekNamedPipe(server, seen, 2, &copied, &total, nullptr));
    EXPECT_EQ(std::string(seen, copied), "ab");
    EXPECT_EQ(total, 6u);
    EXPECT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(readExactly(server, 3), "abc");

    // What the peer left behind is still shown, then the pipe is broken.
    CloseHandle(client);
    EXPECT_TRUE(PeekNamedPipe(server, seen, sizeof seen, &copied, &total, nullptr));
    EXPECT_EQ(std::string(seen, copied), "def");
    EXPECT_EQ(readExactly(server, 3), "def");
    // The end learns of the close from its watcher, a moment later; the read waits for that.
    EXPECT_EQ(readOneError(server), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(PeekNamedPipe(server, seen, sizeof seen, &copied, &total, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

// Each client gets rings of its own: what the last one left unread, either way, never reaches the
// next one.
TEST_F(PipeRings, NextClientSeesNothingOfTheLastOne) {
    const HANDLE server = createServer();
    const HANDLE first = openClient();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(writeAll(first, "stale request"));
    ASSERT_TRUE(writeAll(server, "stale reply"));
    CloseHandle(first);
    EXPECT_TRUE(DisconnectNamedPipe(server));

    auto connected = inBackground([&](DWORD&) { return ConnectNamedPipe(server, nullptr); });
    HANDLE next = INVALID_HANDLE_VALUE;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (next == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < end)
        if ((next = openClient()) == INVALID_HANDLE_VALUE)
            std::this_thread::yield();
    ASSERT_NE(next, INVALID_HANDLE_VALUE);
    const outcome c = waitFor(connected);
    EXPECT_TRUE(c.ok || c.error == ERROR_PIPE_CONNECTED);
    ASSERT_TRUE(writeAll(next, "fresh"));
    EXPECT_EQ(readExactly(server, 5), "fresh");
    DWORD total = 1;
    EXPECT_TRUE(PeekNamedPipe(next, nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(total, 0u);
    CloseHandle(next);
    CloseHandle(server);
}

// ---- a peer in another process that dies ----------------------------------------------------------

// This test program started again as a helper (see main): "client" opens the pipe, "server" makes
// it and waits for its client; each says "ready" and then waits to be killed.
class helperProcess : public vindar::test::processC {
public:
    helperProcess(const std::string& mode, const std::string& runtimeDirectory)
        : processC({"/proc/self/exe"}, ".", errorsE::apart,
                   {"VINDAR_RING_HELPER=" + mode, "XDG_RUNTIME_DIR=" + runtimeDirectory}) {}
};

int runHelper(const std::string& mode) {
    HANDLE h = mode == "server" ? createServer() : openClient();
    if (h != INVALID_HANDLE_VALUE && mode == "server" && !ConnectNamedPipe(h, nullptr) &&
        GetLastError() != ERROR_PIPE_CONNECTED)
        h = INVALID_HANDLE_VALUE;
    std::printf(h == INVALID_HANDLE_VALUE ? "failed %u\n" : "ready\n", GetLastError());
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// Killed, the peer runs no code at all: its end learns nothing, and only the socket, which the
// system closes with the process, tells the survivor. Whether the survivor still spins or already
// sleeps on the ring, it sees the end at once: a read fails as broken, a write as having no reader,
// and a flush returns since the unread bytes went with the peer.
TEST_F(PipeRings, PeerKilledWhileTheOtherEndSpinsOrSleepsEndsEveryWait) {
    struct blocked {
        const char* what;
        std::function<BOOL(HANDLE, DWORD&)> call;
        BOOL ok;
        DWORD error;
        bool writeFirst = false;  // a byte left unread, for the flush to wait on
    };
    const std::string tooMuch(3 * ringBytes, 'w');
    const std::vector<blocked> cases = {
        {"ReadFile", [](HANDLE h, DWORD&) { char b; DWORD got; return ReadFile(h, &b, 1, &got, nullptr); }, FALSE,
         ERROR_BROKEN_PIPE},
        {"WriteFile into a full ring",
         [&](HANDLE h, DWORD& put) {
             return WriteFile(h, tooMuch.data(), static_cast<DWORD>(tooMuch.size()), &put, nullptr);
         },
         FALSE, ERROR_NO_DATA},
        {"FlushFileBuffers", [](HANDLE h, DWORD&) { return FlushFileBuffers(h); }, TRUE, 0, true},
    };
    // Under every wait setting: a watch that never ends would hide here.
    for (const vindar::waitModeE mode : {vindar::waitModeE::automatic, vindar::waitModeE::always, vindar::waitModeE::never})
    for (const blocked& c : cases) {
        for (bool waitUntilAsleep : {false, true}) {
            vindar::setWaitMode(mode);
            SCOPED_TRACE(std::string(c.what) + (waitUntilAsleep ? ", asleep" : ", at once") + ", wait " +
                         vindar::waitModeName(mode));
            const HANDLE server = createServer();
            ASSERT_NE(server, INVALID_HANDLE_VALUE);
            helperProcess client("client", runtimeDirectory.path());
            ASSERT_EQ(client.nextLine(), "ready");
            if (c.writeFirst) {
                ASSERT_TRUE(writeAll(server, "x"));
            }
            std::atomic<int> tid{0};
            auto pending = inBackground([&](DWORD& n) { return c.call(server, n); }, &tid);
            if (waitUntilAsleep) {
                ASSERT_TRUE(asleep(tid));
            }
            client.kill();
            const outcome o = waitFor(pending);
            EXPECT_EQ(o.ok, c.ok);
            EXPECT_EQ(o.error, c.error);
            CloseHandle(server);
        }
    }
    vindar::setWaitMode(vindar::waitModeE::automatic);
}

TEST_F(PipeRings, ServerKilledWhileTheClientSleepsEndsItsRead) {
    helperProcess server("server", runtimeDirectory.path());
    HANDLE client = INVALID_HANDLE_VALUE;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (client == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < end)
        if ((client = openClient()) == INVALID_HANDLE_VALUE)
            std::this_thread::yield();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_EQ(server.nextLine(), "ready");
    std::atomic<int> tid{0};
    auto pending = inBackground(
        [&](DWORD&) {
            char b;
            DWORD got;
            return ReadFile(client, &b, 1, &got, nullptr);
        },
        &tid);
    ASSERT_TRUE(asleep(tid));
    server.kill();
    const outcome o = waitFor(pending);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, ERROR_BROKEN_PIPE);
    CloseHandle(client);
}

// ---- a client of another implementation -----------------------------------------------------------

// Connects to the pipe's socket and asks for access as docs/pipe.md says; answers the socket and
// the verdict, and the memfd when one came.
struct rawClientC {
    int fd = -1;
    unsigned char verdict = 0;
    int memfd = -1;

    rawClientC(const std::string& socketPath, unsigned char wants) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd, &wants, 1, MSG_NOSIGNAL) != 1)
            return;
        iovec byte = {&verdict, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &byte;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) != 1)
            verdict = 0;
        if (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&memfd, CMSG_DATA(c), sizeof(int));
    }
    ~rawClientC() {
        if (memfd >= 0)
            ::close(memfd);
        ::close(fd);
    }
};

// The mapping as a client of another implementation sees it, fields by their documented offsets.
struct rawRingsC {
    char* base = nullptr;
    std::size_t size = 0;

    explicit rawRingsC(int memfd) {
        struct stat info;
        if (memfd < 0 || ::fstat(memfd, &info) != 0)
            return;
        size = static_cast<std::size_t>(info.st_size);
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        base = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
    }
    ~rawRingsC() {
        if (base != nullptr)
            ::munmap(base, size);
    }

    std::uint32_t header(std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, base + at, 4);
        return v;
    }
    std::atomic_ref<std::uint64_t> index(int r, std::size_t at) const {
        return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base + ring::controlAt(r) + at));
    }
    std::atomic_ref<std::uint32_t> word(int r, std::size_t at) const {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + ring::controlAt(r) + at));
    }
    char* data(int r) const { return base + ring::dataAt(r, ringBytes); }

    // Writes bytes into the client's ring as an honest client would, without waking anybody.
    void send(const std::string& bytes) {
        const std::uint64_t head = index(ring::clientToServer, ring::headAt).load();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            data(ring::clientToServer)[(head + i) % ringBytes] = bytes[i];
        index(ring::clientToServer, ring::headAt).store(head + bytes.size());
    }
};

// The Python client's way in: it asks for no rings and every byte flows over the socket.
TEST_F(PipeRings, ClientThatAsksForNoRingsSpeaksOverTheSocket) {
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    rawClientC raw(socketPath(), 0x3);
    ASSERT_EQ(raw.verdict, 'K');
    EXPECT_LT(raw.memfd, 0);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

    ASSERT_EQ(::send(raw.fd, "request", 7, MSG_NOSIGNAL), 7);
    DWORD total = 0;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (total < 7 && std::chrono::steady_clock::now() < end)
        ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &total, nullptr));
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(readExactly(server, 7), "request");
    ASSERT_TRUE(writeAll(server, "reply"));
    auto flushed = inBackground([&](DWORD&) { return FlushFileBuffers(server); });
    char reply[5];
    ASSERT_EQ(::recv(raw.fd, reply, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(reply, 5), "reply");
    EXPECT_TRUE(waitFor(flushed).ok);
    ::shutdown(raw.fd, SHUT_RDWR);
    EXPECT_EQ(readOneError(server), ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST_F(PipeRings, RingsFollowTheDocumentedLayout) {
    const HANDLE server = createServer();
    rawClientC raw(socketPath(), 0x3 | ring::wantsRings);
    ASSERT_EQ(raw.verdict, 'R');
    ASSERT_GE(raw.memfd, 0);
    EXPECT_EQ(::fcntl(raw.memfd, F_GET_SEALS) & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL),
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    rawRingsC rings(raw.memfd);
    ASSERT_NE(rings.base, nullptr);
    EXPECT_EQ(rings.size, ring::mappingBytes(ringBytes));
    EXPECT_EQ(rings.header(ring::magicAt), ring::magic);
    EXPECT_EQ(rings.header(ring::versionAt), ring::version);
    EXPECT_EQ(rings.header(ring::ringBytesAt), ringBytes);

    // Our bytes reach the server; its answer lands in ring 0 and its flush waits for our tail.
    rings.send("hello");
    EXPECT_EQ(readExactly(server, 5), "hello");
    EXPECT_EQ(rings.index(ring::clientToServer, ring::tailAt).load(), 5u);
    ASSERT_TRUE(writeAll(server, "world"));
    EXPECT_EQ(rings.index(ring::serverToClient, ring::headAt).load(), 5u);
    EXPECT_EQ(std::string(rings.data(ring::serverToClient), 5), "world");
    std::atomic<int> tid{0};
    auto flushed = inBackground([&](DWORD&) { return FlushFileBuffers(server); }, &tid);
    ASSERT_TRUE(asleep(tid));
    EXPECT_EQ(rings.word(ring::serverToClient, ring::writerWaitingAt).load(), 1u);
    rings.index(ring::serverToClient, ring::tailAt).store(5);
    rings.word(ring::serverToClient, ring::spaceSignalAt).fetch_add(1);
    ::syscall(SYS_futex, rings.base + ring::controlAt(ring::serverToClient) + ring::spaceSignalAt, FUTEX_WAKE,
              1, nullptr, nullptr, 0);
    EXPECT_TRUE(waitFor(flushed).ok);
    CloseHandle(server);
}

// A peer of the same user may scribble anywhere in the mapping. An index out of bounds ends the
// connection with a clear error, on that call and every later one; a header changed after the
// hand-over is never looked at; a waiting count cleared behind a sleeper's back costs it at most a
// moment, never the wake-up.
TEST_F(PipeRings, ScribblingPeerNeverTakesTheServerOutsideItsRings) {
    struct scribble {
        const char* what;
        std::function<void(rawRingsC&)> spoil;
        std::function<BOOL(HANDLE)> call;
    };
    auto readOne = [](HANDLE h) {
        char b[16];
        DWORD got;
        return ReadFile(h, b, sizeof b, &got, nullptr);
    };
    const std::vector<scribble> cases = {
        {"head beyond a ring's worth of bytes",
         [](rawRingsC& r) { r.index(ring::clientToServer, ring::headAt).store(ringBytes + 1); }, readOne},
        {"head behind the tail",
         [](rawRingsC& r) { r.index(ring::clientToServer, ring::headAt).store(~std::uint64_t{0}); }, readOne},
        {"tail ahead of what the server wrote",
         [](rawRingsC& r) { r.index(ring::serverToClient, ring::tailAt).store(1000); },
         [](HANDLE h) { return WriteFile(h, "abc", 3, nullptr, nullptr) && FlushFileBuffers(h); }},
        {"tail far behind, so the ring looks overfull",
         [](rawRingsC& r) { r.index(ring::serverToClient, ring::tailAt).store(std::uint64_t{3} - (ringBytes + 1)); },
         [](HANDLE h) { return FlushFileBuffers(h); }},
    };
    for (const scribble& c : cases) {
        SCOPED_TRACE(c.what);
        const HANDLE server = createServer();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        {
            rawClientC raw(socketPath(), 0x3 | ring::wantsRings);
            rawRingsC rings(raw.memfd);
            ASSERT_NE(rings.base, nullptr);
            if (std::string(c.what).rfind("tail", 0) == 0) {
                ASSERT_TRUE(writeAll(server, "xyz"));  // something written, so a drain looks at the tail
            }
            c.spoil(rings);
            EXPECT_FALSE(c.call(server));
            EXPECT_EQ(GetLastError(), ERROR_BAD_PIPE);
            EXPECT_FALSE(readOne(server));
            EXPECT_EQ(GetLastError(), ERROR_BAD_PIPE) << "a broken connection stays broken";
            // The server end shut the socket: the client sees the connection end.
            char b;
            pollfd hangUp = {raw.fd, POLLIN, 0};
            EXPECT_EQ(::poll(&hangUp, 1, 10'000), 1);
            EXPECT_EQ(::recv(raw.fd, &b, 1, MSG_DONTWAIT), 0);
        }
        CloseHandle(server);
    }

    const HANDLE server = createServer();
    rawClientC raw(socketPath(), 0x3 | ring::wantsRings);
    rawRingsC rings(raw.memfd);
    ASSERT_NE(rings.base, nullptr);
    std::memset(rings.base, 0xff, 64);  // magic, version, ring size: all garbage now
    std::atomic<int> tid{0};
    auto pending = inBackground(
        [&](DWORD& got) {
            char b[16];
            return ReadFile(server, b, sizeof b, &got, nullptr);
        },
        &tid);
    ASSERT_TRUE(asleep(tid));
    ASSERT_EQ(rings.word(ring::clientToServer, ring::readerWaitingAt).load(), 1u);
    rings.word(ring::clientToServer, ring::readerWaitingAt).store(0);
    rings.send("late");  // no wake-up: the count says nobody sleeps
    const outcome o = waitFor(pending);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.count, 4u);
    CloseHandle(server);
}

// A server of another implementation (or a hostile one) may hand over a mapping that does not fit:
// the client refuses it with a clear error instead of mapping what could shrink under it or reading
// past its end.
TEST_F(PipeRings, ClientRefusesAMappingThatDoesNotFit) {
    auto memfdWith = [](std::uint32_t magic, std::uint32_t size, std::size_t fileBytes, bool sealed) {
        const int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(fileBytes)), 0);
        const std::uint32_t header[3] = {magic, ring::version, size};
        EXPECT_EQ(::pwrite(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        if (sealed) {
            EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
        }
        return fd;
    };
    const std::size_t fits = ring::mappingBytes(ringBytes);
    struct offer {
        const char* what;
        std::function<int()> memfd;  // -1: none sent
    };
    const std::vector<offer> cases = {
        {"no mapping at all", [] { return -1; }},
        {"a mapping that may shrink", [&] { return memfdWith(ring::magic, ringBytes, fits, false); }},
        {"a regular file", [] { return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC); }},
        {"another magic", [&] { return memfdWith(0x12345678, ringBytes, fits, true); }},
        {"a ring size that is no power of two", [&] { return memfdWith(ring::magic, ringBytes + 4, fits + 8, true); }},
        {"a ring size larger than the mapping", [&] { return memfdWith(ring::magic, 2 * ringBytes, fits, true); }},
        {"a mapping too small for any ring", [&] { return memfdWith(ring::magic, ringBytes, 100, true); }},
    };
    for (const offer& c : cases) {
        SCOPED_TRACE(c.what);
        // A stand-in server: the socket where the pipe's would be, answering every client "rings".
        ASSERT_EQ(::mkdir(runtimeDirectory.pipeDirectory().c_str(), 0700) == 0 || errno == EEXIST, true);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        ::unlink(address.sun_path);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        auto served = std::async(std::launch::async, [&] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            unsigned char wants = 0;
            ::recv(fd, &wants, 1, 0);
            const int memfd = c.memfd();
            unsigned char verdict = 'R';
            iovec byte = {&verdict, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &byte;
            message.msg_iovlen = 1;
            if (memfd >= 0) {
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                cmsghdr* rights = CMSG_FIRSTHDR(&message);
                rights->cmsg_level = SOL_SOCKET;
                rights->cmsg_type = SCM_RIGHTS;
                rights->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(rights), &memfd, sizeof(int));
            }
            ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (memfd >= 0)
                ::close(memfd);
            char b;
            ::recv(fd, &b, 1, 0);  // until the client gives up and closes
            ::close(fd);
            return (wants & ring::wantsRings) != 0;
        });
        EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_BAD_PIPE);
        ASSERT_EQ(served.wait_for(patience), std::future_status::ready);
        EXPECT_TRUE(served.get()) << "the client asked for rings";
        ::close(listener);
        ::unlink(address.sun_path);
    }
    EXPECT_EQ(ringMappings(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = std::getenv("VINDAR_RING_HELPER"))
        return runHelper(mode);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
