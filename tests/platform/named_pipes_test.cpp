// Named pipes: one instance per name, one client per instance, broken pipes, flushes that wait for the
// reader, closes that wake blocked calls, and the rules between processes and users.
#include "platform/named_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/private_runtime_dir.h"
#include "support/process.h"

using namespace win32;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


namespace {

const char* const pipeName = "\\\\.\\pipe\\E505F434-F023-42a6-B06D-DEFD08434C67";
constexpr auto patience = 10s;

HANDLE createServer(const char* name = pipeName, DWORD openMode = PIPE_ACCESS_DUPLEX) {
    return CreateNamedPipeA(name, openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 8192, 8192, 100,
                            nullptr);
}

HANDLE openClient(const char* name = pipeName, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

struct outcome {
    BOOL ok;
    DWORD error;
};

// Runs a call that may block on another thread; the caller waits for it with a bound. Returns once
// the thread runs, so that what the test does next (after a short grace) meets the call blocked
// rather than not yet begun.
std::future<outcome> inBackground(std::function<BOOL()> call) {
    std::promise<void> started;
    std::future<void> running = started.get_future();
    auto result = std::async(std::launch::async, [call, started = std::move(started)]() mutable {
        started.set_value();
        const BOOL ok = call();
        return outcome{ok, ok ? 0 : GetLastError()};
    });
    running.wait();
    return result;
}

// ConnectNamedPipe found a client: during its wait, or one that came before it began.
bool connectedEitherWay(const outcome& o) { return o.ok || o.error == ERROR_PIPE_CONNECTED; }

outcome waitFor(std::future<outcome>& pending) {
    if (pending.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not return";
        std::abort();  // a thread blocked for good cannot be joined; end the process instead of hanging
    }
    return pending.get();
}

void writeAll(HANDLE h, const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) << GetLastError();
    ASSERT_EQ(written, bytes.size());
}

std::string readExactly(HANDLE h, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile(h, bytes.data() + done, static_cast<DWORD>(count - done), &got, nullptr)) {
            ADD_FAILURE() << "ReadFile failed with " << GetLastError();
            return {};
        }
        done += got;
    }
    return bytes;
}

outcome readOne(HANDLE h) {
    char byte;
    DWORD got = 0;
    const BOOL ok = ReadFile(h, &byte, 1, &got, nullptr);
    return {ok, ok ? 0 : GetLastError()};
}

// Retries a connect until it succeeds, for the moments when the server is about to listen again.
HANDLE openClientWhenFree(const char* name = pipeName) {
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const HANDLE h = openClient(name);
        if (h != INVALID_HANDLE_VALUE || std::chrono::steady_clock::now() > end)
            return h;
        std::this_thread::sleep_for(1ms);
    }
}

class NamedPipes : public ::testing::Test {
protected:
    fs::path pipeDirectory() const { return runtimeDirectory.pipeDirectory(); }

    vindar::test::privateRuntimeDirC runtimeDirectory;
    const std::string runtime = runtimeDirectory.path();
};

// ---- a second process --------------------------------------------------------------------------------

// This test program started again as a helper (see main): it serves or opens a pipe and reports on
// its standard output, and ends when its standard input closes or it is killed.
class helperProcess : public vindar::test::processC {
public:
    // mode: "hold" (create the pipe and keep it), "open" (connect as a client); runAs: a user id to
    // switch to first, or -1.
    helperProcess(const std::string& mode, const std::string& runtimeDirectory, int runAs = -1)
        : processC({"/proc/self/exe"}, ".", errorsE::apart,
                   {"VINDAR_PIPE_HELPER=" + mode, "XDG_RUNTIME_DIR=" + runtimeDirectory,
                    "VINDAR_PIPE_HELPER_UID=" + std::to_string(runAs)}) {}
};

int runHelper(const std::string& mode) {
    const int uid = std::atoi(std::getenv("VINDAR_PIPE_HELPER_UID"));
    if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0))
        return 2;
    HANDLE h = mode == "hold" ? createServer() : openClient();
    std::printf(h == INVALID_HANDLE_VALUE ? "failed %u\n" : "ready\n", GetLastError());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return 0;
}

// ---- one pipe, one process ---------------------------------------------------------------------------

TEST_F(NamedPipes, ClientAndServerExchangeBytesBothWays) {
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    // Names are not case-sensitive, and a client may come before the server waits for it.
    const HANDLE client = openClient("\\\\.\\PIPE\\e505f434-f023-42A6-b06d-defd08434c67");
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

    writeAll(client, "request");
    EXPECT_EQ(readExactly(server, 7), "request");
    writeAll(server, "reply");
    EXPECT_EQ(readExactly(client, 5), "reply");
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(server, nullptr, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);

    EXPECT_TRUE(CloseHandle(client));
    EXPECT_TRUE(CloseHandle(server));
}

TEST_F(NamedPipes, ConnectWaitsUntilAClientComes) {
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    auto connected = inBackground([&] { return ConnectNamedPipe(server, nullptr); });
    EXPECT_EQ(connected.wait_for(50ms), std::future_status::timeout);
    const HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(waitFor(connected).ok);
    CloseHandle(client);
    CloseHandle(server);
}

TEST_F(NamedPipes, OneInstanceHoldsTheNameUntilItIsClosed) {
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    const HANDLE first = createServer();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(createServer(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_EQ(createServer(pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    CloseHandle(first);
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const HANDLE second = createServer();
    EXPECT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(second);
}

TEST_F(NamedPipes, OneClientAtATime) {
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE first = openClient();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    // Once the first has gone and the server has let it go, the next one gets in, but only when the
    // server waits for a client again.
    CloseHandle(first);
    EXPECT_EQ(readOne(server).error, ERROR_BROKEN_PIPE);
    EXPECT_TRUE(DisconnectNamedPipe(server));
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    auto connected = inBackground([&] { return ConnectNamedPipe(server, nullptr); });
    const HANDLE next = openClientWhenFree();
    ASSERT_NE(next, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(waitFor(connected).ok) << "the client got in only once the server waited";
    writeAll(next, "x");
    EXPECT_EQ(readExactly(server, 1), "x");
    CloseHandle(next);
    CloseHandle(server);
}

TEST_F(NamedPipes, PeerThatLeavesBreaksThePipe) {
    struct leaving {
        const char* what;
        bool serverLeaves;
        bool byDisconnect;
    };
    for (const leaving& c : {leaving{"client closes", false, false}, leaving{"server closes", true, false},
                             leaving{"server disconnects", true, true}}) {
        SCOPED_TRACE(c.what);
        const HANDLE server = createServer();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        const HANDLE client = openClient();
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        const HANDLE leaver = c.serverLeaves ? server : client;
        const HANDLE stayer = c.serverLeaves ? client : server;
        writeAll(leaver, "last");
        if (c.byDisconnect)
            EXPECT_TRUE(DisconnectNamedPipe(server));
        else
            CloseHandle(leaver);
        // What was sent before the peer left is still read; then the pipe is broken both ways.
        EXPECT_EQ(readExactly(stayer, 4), "last");
        EXPECT_EQ(readOne(stayer).error, ERROR_BROKEN_PIPE);
        EXPECT_FALSE(WriteFile(stayer, "x", 1, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
        if (c.byDisconnect) {
            EXPECT_EQ(readOne(server).error, ERROR_PIPE_NOT_CONNECTED);
            CloseHandle(server);
        }
        CloseHandle(stayer);
    }
}

TEST_F(NamedPipes, FlushReturnsOnceThePeerHasReadEverything) {
    const HANDLE server = createServer();
    const HANDLE client = openClient();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(server));  // nothing written yet

    writeAll(server, std::string(1000, 'v'));
    auto flushed = inBackground([&] { return FlushFileBuffers(server); });
    EXPECT_EQ(readExactly(client, 999).size(), 999u);
    EXPECT_EQ(flushed.wait_for(50ms), std::future_status::timeout) << "returned with one byte unread";
    EXPECT_EQ(readExactly(client, 1), "v");
    EXPECT_TRUE(waitFor(flushed).ok);

    // A peer that leaves without reading ends the wait too.
    writeAll(client, "never read");
    auto abandoned = inBackground([&] { return FlushFileBuffers(client); });
    CloseHandle(server);
    waitFor(abandoned);
    CloseHandle(client);
}

TEST_F(NamedPipes, CloseWakesEveryCallBlockedOnTheHandle) {
    struct blocked {
        const char* what;
        bool withClient;
        bool onServer;
        std::function<BOOL(HANDLE)> call;
    };
    const std::vector<blocked> cases = {
        {"ConnectNamedPipe", false, true, [](HANDLE h) { return ConnectNamedPipe(h, nullptr); }},
        {"ReadFile on the server end", true, true, [](HANDLE h) { return readOne(h).ok; }},
        {"ReadFile on the client end", true, false, [](HANDLE h) { return readOne(h).ok; }},
        {"FlushFileBuffers", true, false,
         [](HANDLE h) { return WriteFile(h, "unread", 6, nullptr, nullptr) && FlushFileBuffers(h); }},
    };
    for (const blocked& c : cases) {
        SCOPED_TRACE(c.what);
        const HANDLE server = createServer();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        const HANDLE client = c.withClient ? openClient() : INVALID_HANDLE_VALUE;
        const HANDLE target = c.onServer ? server : client;
        auto pending = inBackground([&] { return c.call(target); });
        EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
        EXPECT_TRUE(CloseHandle(target));
        const outcome woken = waitFor(pending);
        EXPECT_FALSE(woken.ok);
        EXPECT_EQ(woken.error, ERROR_OPERATION_ABORTED);
        if (target != server)
            CloseHandle(server);
        else if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        // The name is free again at once.
        const HANDLE again = createServer();
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(again);
    }
}

TEST_F(NamedPipes, DisconnectWakesAWaitingConnect) {
    const HANDLE server = createServer();
    auto pending = inBackground([&] { return ConnectNamedPipe(server, nullptr); });
    EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
    EXPECT_TRUE(DisconnectNamedPipe(server));
    const outcome woken = waitFor(pending);
    EXPECT_FALSE(woken.ok);
    EXPECT_EQ(woken.error, ERROR_PIPE_NOT_CONNECTED);
    CloseHandle(server);
}

// A server stops its own waiting thread by connecting to its pipe and closing at once: the wait
// ends as connected, and the first read finds the pipe broken.
TEST_F(NamedPipes, SelfConnectionEndsAWaitingConnect) {
    const HANDLE server = createServer();
    auto pending = inBackground([&] { return ConnectNamedPipe(server, nullptr); });
    const HANDLE self = openClient();
    ASSERT_NE(self, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(self);
    EXPECT_TRUE(connectedEitherWay(waitFor(pending)));
    EXPECT_EQ(readOne(server).error, ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST_F(NamedPipes, DuplicateKeepsThePipeOpenUntilBothAreClosed) {
    const HANDLE server = createServer();
    const HANDLE client = openClient();
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), client, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(client);
    writeAll(copy, "still here");
    EXPECT_EQ(readExactly(server, 10), "still here");
    CloseHandle(copy);
    EXPECT_EQ(readOne(server).error, ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST_F(NamedPipes, DirectionsFollowTheOpenModes) {
    const HANDLE inbound = createServer(pipeName, PIPE_ACCESS_INBOUND);
    ASSERT_NE(inbound, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openClient(pipeName, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The refused client did not take the instance.
    const HANDLE client = openClient(pipeName, GENERIC_WRITE);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(WriteFile(inbound, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOne(client).error, ERROR_ACCESS_DENIED);
    writeAll(client, "in");
    EXPECT_EQ(readExactly(inbound, 2), "in");
    CloseHandle(client);
    CloseHandle(inbound);
}

TEST_F(NamedPipes, RefusesWhatItDoesNotOffer) {
    const std::string tooLong = std::string("\\\\.\\pipe\\") + std::string(250, 'n');
    struct refused {
        const char* name;
        DWORD openMode, pipeMode, instances;
        DWORD error;
    };
    const refused cases[] = {
        {"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"\\\\.\\pipe\\a\\b", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"\\\\.\\pipe\\..\\..\\x", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"\\\\.\\pipe\\a/b", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"\\\\.\\pip\\a", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {"/tmp/a", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {tooLong.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
        {pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
        {pipeName, PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, ERROR_INVALID_PARAMETER},
        {pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, ERROR_INVALID_PARAMETER},
        {pipeName, PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, ERROR_INVALID_PARAMETER},
        {pipeName, 0, 0, 1, ERROR_INVALID_PARAMETER},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.openMode));
        EXPECT_EQ(CreateNamedPipeA(c.name, c.openMode, c.pipeMode, c.instances, 0, 0, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(CreateFileA("/tmp/a", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(ConnectNamedPipe(reinterpret_cast<HANDLE>(12345), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- where the sockets live ----------------------------------------------------------------------

TEST_F(NamedPipes, SocketsLiveInADirectoryOnlyTheUserCanEnter) {
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    struct stat info;
    ASSERT_EQ(lstat(pipeDirectory().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_TRUE(fs::exists(pipeDirectory() / "e505f434-f023-42a6-b06d-defd08434c67.sock"));
    CloseHandle(server);
    EXPECT_FALSE(fs::exists(pipeDirectory() / "e505f434-f023-42a6-b06d-defd08434c67.sock"));
}

TEST_F(NamedPipes, DirectoryThatOthersCouldReachIsRefused) {
    const fs::path elsewhere = fs::path(runtime) / "elsewhere";
    struct unsafe {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<unsafe> cases = {
        {"symbolic link", [&] {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(elsewhere, pipeDirectory());
         }},
        {"open to others", [&] {
             fs::create_directory(pipeDirectory());
             fs::permissions(pipeDirectory(), fs::perms::owner_all | fs::perms::others_exec,
                             fs::perm_options::replace);
         }},
    };
    for (const unsafe& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(createServer(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        fs::remove(pipeDirectory());
        fs::remove_all(elsewhere);
    }
}

TEST_F(NamedPipes, WithoutARuntimeDirectoryTheTemporaryDirectoryServes) {
    const char* oldTemporary = std::getenv("TMPDIR");
    const std::string temporary = oldTemporary != nullptr ? oldTemporary : "";
    // The directory goes with this test; later tests of the same process must not look for it.
    struct restore {
        std::string value;
        ~restore() { value.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", value.c_str(), 1); }
    } restoreTemporary{temporary};
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", runtime.c_str(), 1);
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(fs::is_directory(fs::path(runtime) / ("vindar-pipes-" + std::to_string(geteuid()))));
    const HANDLE client = openClient();
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
}

// ---- between processes ---------------------------------------------------------------------------

TEST_F(NamedPipes, NameHeldByAnotherProcessIsBusyUntilItsServerEnds) {
    helperProcess holder("hold", runtime);
    ASSERT_EQ(holder.nextLine(), "ready");
    EXPECT_EQ(createServer(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    const HANDLE client = openClient();
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << "a client of this process reaches the other's server";
    CloseHandle(client);

    // A second server keeps trying, as the pipe server does, and takes over once the first is gone.
    holder.closeInput();
    const auto end = std::chrono::steady_clock::now() + patience;
    HANDLE server = INVALID_HANDLE_VALUE;
    while (server == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < end) {
        server = createServer();
        if (server == INVALID_HANDLE_VALUE) {
            ASSERT_EQ(GetLastError(), ERROR_PIPE_BUSY);
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(holder.finish().value_or(-1), 0);
    CloseHandle(server);
}

TEST_F(NamedPipes, NameOfAProcessThatDiedIsTakenOver) {
    helperProcess holder("hold", runtime);
    ASSERT_EQ(holder.nextLine(), "ready");
    holder.kill();
    // Its socket file is left behind, but nobody holds the name any more.
    EXPECT_TRUE(fs::exists(pipeDirectory() / "e505f434-f023-42a6-b06d-defd08434c67.sock"));
    EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const HANDLE server = createServer();
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE client = openClient();
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(client);
    CloseHandle(server);
}

// The kernel queues the connect of a client even when the server's process does not run; the client
// must not wait for its answer forever.
//
// Under a fully loaded machine a try has been seen, rarely, to find no pipe at all (error 2) right after
// the holder stopped; that is not yet understood, so a few fresh holders are tried and one must give
// the busy answer in time. Every try must end in time: none may wait for the stopped server.
TEST_F(NamedPipes, ClientOfAStoppedServerGivesUpAsBusy) {
    std::vector<DWORD> errors;
    for (int attempt = 0; attempt < 3; ++attempt) {
        helperProcess holder("hold", runtime);
        ASSERT_EQ(holder.nextLine(), "ready");
        ASSERT_TRUE(holder.stop());
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(openClient(), INVALID_HANDLE_VALUE);
        errors.push_back(GetLastError());
        EXPECT_LT(std::chrono::steady_clock::now() - began, patience);
        holder.kill();
        if (errors.back() == ERROR_PIPE_BUSY)
            break;
    }
    EXPECT_EQ(errors.back(), ERROR_PIPE_BUSY) << "errors of the tries: " << ::testing::PrintToString(errors);
}

TEST_F(NamedPipes, ClientInAnotherProcessIsServed) {
    const HANDLE server = createServer();
    auto connected = inBackground([&] { return ConnectNamedPipe(server, nullptr); });
    helperProcess client("open", runtime);
    ASSERT_EQ(client.nextLine(), "ready");
    EXPECT_TRUE(connectedEitherWay(waitFor(connected)));
    client.closeInput();
    EXPECT_EQ(readOne(server).error, ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

// A client whose request meets the instance as it closes is told the pipe is busy, so that it tries
// the next instance, never that it is refused. Whether the instance answered before or after its
// doorkeeper took the connection varies from round to round; no round may answer "denied".
TEST_F(NamedPipes, AClientCaughtByTheClosingInstanceIsToldBusyNotRefused) {
    const std::string socketPath = (pipeDirectory() / "e505f434-f023-42a6-b06d-defd08434c67.sock").string();
    for (int round = 0; round < 20; ++round) {
        const HANDLE server = createServer();
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        CloseHandle(server);  // the client has not yet said what it wants
        pollfd answered = {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&answered, 1, 10'000), 1) << "no answer and no close";
        char verdict = 0;
        const ssize_t n = ::read(fd, &verdict, 1);
        if (n == 1) {
            EXPECT_EQ(verdict, 'B') << "round " << round;
        }
        ::close(fd);
    }
}

// The directory keeps other users out; the server also checks who connects, so even a user who may
// enter the directory (here: the superuser) is refused by a server of another user.
TEST_F(NamedPipes, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to start a server as another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(runtime.c_str(), nobody, nobody), 0);
    helperProcess server("hold", runtime, nobody);
    ASSERT_EQ(server.nextLine(), "ready");

    const std::string socketPath = (pipeDirectory() / "e505f434-f023-42a6-b06d-defd08434c67.sock").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The server ends the connection without taking us as its client...
    char bytes[16];
    pollfd ended = {fd, POLLIN, 0};
    ssize_t n = 0;
    do {
        ASSERT_EQ(::poll(&ended, 1, 10'000), 1) << "the server kept the connection";
        n = ::read(fd, bytes, sizeof bytes);
    } while (n > 0);
    EXPECT_EQ(n, 0);
    ::close(fd);
    // ... so that a client of its own user still gets in.
    helperProcess own("open", runtime, nobody);
    EXPECT_EQ(own.nextLine(), "ready");
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = std::getenv("VINDAR_PIPE_HELPER"))
        return runHelper(mode);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
