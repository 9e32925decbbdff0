// The Win32 named pipes and the file calls on them, built on AF_UNIX stream sockets.
#include "platform/named_pipes.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/error_numbers.h"
#include "platform/handle_table.h"
#include "platform/kernel_object.h"
#include "platform/pipe_client_end.h"
#include "platform/pipe_directory.h"
#include "platform/pipe_server_end.h"

namespace win32 {

namespace {

constexpr auto spinBeforeSleeping = std::chrono::microseconds(200);

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE failHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The object behind one handle of a pipe end; DuplicateHandle makes another that names the same end.
class pipeHandleC : public kernelObjectC {
public:
    explicit pipeHandleC(std::shared_ptr<pipeEndC> end) : end(std::move(end)) {}

    void handleClosed() override {
        if (end->openHandles.fetch_sub(1) == 1)
            end->close();
    }

    std::shared_ptr<kernelObjectC> duplicate(bool) override {
        end->openHandles.fetch_add(1);
        return std::make_shared<pipeHandleC>(end);
    }

    const std::shared_ptr<pipeEndC> end;
};

std::shared_ptr<pipeEndC> findPipe(HANDLE handle) {
    auto named = std::dynamic_pointer_cast<pipeHandleC>(handleTableC::find(handle));
    return named ? named->end : nullptr;
}

HANDLE registerPipe(std::shared_ptr<pipeEndC> end) {
    return handleTableC::insert(std::make_shared<pipeHandleC>(std::move(end)));
}

// Takes the name: an open-file-description lock on the lock file, which the system drops when the
// holder closes it or its process dies, whatever the way. So a name is never left held by a process
// that is gone, and the lock tells a stale socket file from a live one.
int lockName(const std::string& lockPath, DWORD& error) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = ERROR_ACCESS_DENIED;
        return -1;
    }
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        error = (errno == EAGAIN || errno == EACCES) ? ERROR_PIPE_BUSY : systemErrorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a server holds the name, asked without taking the lock, so that asking never makes a
// server that is starting just then believe the name busy.
bool nameHeld(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock probe{};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // locatePipe checked the length
    return address;
}

int listenOn(const std::string& socketPath, DWORD& error) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = systemErrorFromErrno(errno);
        return -1;
    }
    // Whatever socket file is there belongs to a server that no longer holds the name.
    ::unlink(socketPath.c_str());
    const sockaddr_un address = addressOf(socketPath);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        error = systemErrorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to the server end and reads its verdict. Answers the socket, or -1 with error set.
int openClient(const pipeLocation& location, unsigned char wants, DWORD& error) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = systemErrorFromErrno(errno);
        return -1;
    }
    const auto failWith = [&](DWORD code) {
        error = code;
        ::close(fd);
        return -1;
    };
    const auto missingOrBusy = [&] {
        return nameHeld(location.lockPath) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
    };

    const sockaddr_un address = addressOf(location.socketPath);
    // Non-blocking, so that a server whose queue is full answers busy instead of holding us.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED)
            return failWith(missingOrBusy());
        if (errno == EAGAIN)
            return failWith(ERROR_PIPE_BUSY);
        return failWith(errno == EACCES ? ERROR_ACCESS_DENIED : systemErrorFromErrno(errno));
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
        return failWith(ERROR_ACCESS_DENIED);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return failWith(systemErrorFromErrno(errno));
    if (::send(fd, &wants, 1, MSG_NOSIGNAL) != 1)
        return failWith(missingOrBusy());

    pollfd wait = {fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, pipeAdmissionTimeoutMs);
    while (ready < 0 && errno == EINTR);
    unsigned char verdict = 0;
    if (ready <= 0)
        return failWith(ERROR_PIPE_BUSY);
    if (::recv(fd, &verdict, 1, 0) != 1)
        return failWith(missingOrBusy());
    if (verdict == pipeVerdictDenied)
        return failWith(ERROR_ACCESS_DENIED);
    if (verdict != pipeVerdictAccepted)
        return failWith(ERROR_PIPE_BUSY);
    return fd;
}

bool startsWithPipePrefix(const char* path) {
    static constexpr char prefix[] = "\\\\.\\pipe\\";
    for (std::size_t i = 0; i + 1 < sizeof prefix; ++i) {
        const char c = path[i];
        if (c == '\0' || (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

// The socket's bytes not yet read by the peer (for AF_UNIX: written and not yet consumed).
int unreadByPeer(int fd) {
    int pending = 0;
    return ::ioctl(fd, SIOCOUTQ, &pending) == 0 ? pending : -1;
}

}  // namespace

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES) {
    const DWORD access = openMode & PIPE_ACCESS_DUPLEX;
    if (access == 0 || (openMode & FILE_FLAG_OVERLAPPED) != 0 ||
        (pipeMode & (PIPE_NOWAIT | PIPE_READMODE_MESSAGE | PIPE_TYPE_MESSAGE)) != 0 || maxInstances != 1)
        return failHandle(ERROR_INVALID_PARAMETER);
    pipeLocation location;
    if (const DWORD error = locatePipe(name, true, location); error != 0)
        return failHandle(error);

    DWORD error = 0;
    const int lockFd = lockName(location.lockPath, error);
    if (lockFd < 0) {
        // Asked to be the first instance, a second one is refused as an access, as Windows does.
        if (error == ERROR_PIPE_BUSY && (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0)
            error = ERROR_ACCESS_DENIED;
        return failHandle(error);
    }
    const int listenFd = listenOn(location.socketPath, error);
    if (listenFd < 0) {
        ::close(lockFd);
        return failHandle(error);
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        error = systemErrorFromErrno(errno);
        ::unlink(location.socketPath.c_str());
        ::close(listenFd);
        ::close(lockFd);
        return failHandle(error);
    }
    // From here on the instance releases what it holds itself.
    std::shared_ptr<pipeServerEndC> instance;
    try {
        instance = std::make_shared<pipeServerEndC>(std::move(location), lockFd, listenFd, wakeFd, access);
        instance->startDoorkeeper();
    } catch (...) {
        return failHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    const HANDLE handle = registerPipe(instance);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        instance->close();
        return failHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
    if (overlapped != nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<pipeEndC> end = findPipe(pipe);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    auto* server = dynamic_cast<pipeServerEndC*>(end.get());
    if (server == nullptr)
        return fail(ERROR_INVALID_FUNCTION);
    return server->connect();
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    const std::shared_ptr<pipeEndC> end = findPipe(pipe);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    auto* server = dynamic_cast<pipeServerEndC*>(end.get());
    if (server == nullptr)
        return fail(ERROR_INVALID_FUNCTION);
    server->disconnect();
    return TRUE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (fileName == nullptr)
        return failHandle(ERROR_INVALID_PARAMETER);
    if (!startsWithPipePrefix(fileName))
        return failHandle(ERROR_NOT_SUPPORTED);
    if (creationDisposition != OPEN_EXISTING || (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0)
        return failHandle(ERROR_INVALID_PARAMETER);
    pipeLocation location;
    if (const DWORD error = locatePipe(fileName, false, location); error != 0)
        return failHandle(error);

    const bool wantsRead = (desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    const bool wantsWrite =
        (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    const unsigned char wants = (wantsRead ? pipeWantsRead : 0) | (wantsWrite ? pipeWantsWrite : 0);
    DWORD error = 0;
    const int fd = openClient(location, wants, error);
    if (fd < 0)
        return failHandle(error);
    std::shared_ptr<pipeClientEndC> end;
    try {
        end = std::make_shared<pipeClientEndC>(fd);
    } catch (...) {
        ::close(fd);
        return failHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    end->canRead = wantsRead;
    end->canWrite = wantsWrite;
    const HANDLE handle = registerPipe(end);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        end->close();
        return failHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (overlapped != nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<pipeEndC> end = findPipe(file);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    if (!end->canRead)
        return fail(ERROR_ACCESS_DENIED);
    std::uint64_t generation = 0;
    const pipeSocketP socket = end->connection(generation);
    if (!socket)
        return FALSE;
    if (toRead == 0)
        return TRUE;
    for (;;) {
        const ssize_t n = ::recv(socket->fd, buffer, toRead, 0);
        if (n > 0) {
            if (bytesRead != nullptr)
                *bytesRead = static_cast<DWORD>(n);
            return TRUE;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream or a reset: the peer left, unless our own close or disconnect cut it.
        return fail(end->failureAfter(generation, ERROR_BROKEN_PIPE));
    }
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    if (overlapped != nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<pipeEndC> end = findPipe(file);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    if (!end->canWrite)
        return fail(ERROR_ACCESS_DENIED);
    std::uint64_t generation = 0;
    const pipeSocketP socket = end->connection(generation);
    if (!socket)
        return FALSE;
    const char* next = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < toWrite) {
        const ssize_t n = ::send(socket->fd, next + done, toWrite - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (bytesWritten != nullptr)
                *bytesWritten = done;
            return fail(end->failureAfter(generation, ERROR_NO_DATA));
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten != nullptr)
        *bytesWritten = done;
    return TRUE;
}

// The system tells how much of what we wrote the peer has not yet consumed, not when that changes, so
// this asks again and again: yielding in between for as long as a peer that waits in a read needs to
// wake up and take the bytes (a call's round trip hangs on this), then after pauses that grow to a
// millisecond, so a peer that is slow to read costs at most a thousand wake-ups a second. Each pause
// waits on the socket itself, so a peer that leaves, or a close of our handle, ends the wait at once.
BOOL FlushFileBuffers(HANDLE file) {
    const std::shared_ptr<pipeEndC> end = findPipe(file);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    std::uint64_t generation = 0;
    const pipeSocketP socket = end->connection(generation);
    if (!socket)
        return FALSE;
    const auto began = std::chrono::steady_clock::now();
    long pauseNs = 0;
    for (;;) {
        const int pending = unreadByPeer(socket->fd);
        if (pending == 0)
            return TRUE;
        if (pending < 0)
            return fail(end->failureAfter(generation, ERROR_BROKEN_PIPE));
        if (std::chrono::steady_clock::now() - began < spinBeforeSleeping) {
            sched_yield();
            continue;
        }
        pauseNs = pauseNs == 0 ? 50'000 : std::min(pauseNs * 2, 1'000'000L);
        const timespec pause = {0, pauseNs};
        // No events asked for: poll reports only a hang-up. When the peer left, the bytes it did not
        // read are dropped with its socket and the next try finds nothing pending; when our own close
        // or disconnect shut the socket, they stay, and the flush fails.
        pollfd hangUp = {socket->fd, 0, 0};
        if (::ppoll(&hangUp, 1, &pause, nullptr) > 0 && (hangUp.revents & POLLHUP) != 0)
            if (const DWORD ours = end->cutByUs(generation); ours != 0)
                return fail(ours);
    }
}

}  // namespace win32
