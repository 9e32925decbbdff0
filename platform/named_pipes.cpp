// The Win32 named pipes and the file calls on them: AF_UNIX sockets to meet, shared rings to talk.
#include "platform/named_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error_numbers.h"
#include "platform/handle_table.h"
#include "platform/kernel_object.h"
#include "platform/pipe_client_end.h"
#include "platform/pipe_directory.h"
#include "platform/pipe_ring_layout.h"
#include "platform/pipe_ring_link.h"
#include "platform/pipe_server_end.h"
#include "platform/pipe_socket_link.h"

namespace win32 {

namespace {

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

// The verdict byte (0 when none came) and the descriptor that came with it, or -1. Whatever else
// came along is closed: a peer may send more descriptors than asked for.
int receiveVerdict(int fd, unsigned char& verdict) {
    verdict = 0;
    iovec byte = {&verdict, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &byte;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        verdict = 0;
    int memfd = -1;
    for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (memfd < 0)
                memfd = passed;
            else
                ::close(passed);
        }
    }
    return memfd;
}

// Whether this process asks for rings; VINDAR_PIPE_RINGS=0 keeps every byte on the socket, as a
// client without shared memory speaks (for comparison and diagnosis).
bool ringsWanted() {
    const char* setting = std::getenv("VINDAR_PIPE_RINGS");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
}

// Connects to the server end and reads its verdict. Answers the socket and sets link, which owns it
// then; or -1 with error set.
int openClient(const pipeLocation& location, unsigned char wants, pipeLinkP& link, DWORD& error) {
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
    if (ready <= 0)
        return failWith(ERROR_PIPE_BUSY);
    unsigned char verdict = 0;
    const int memfd = receiveVerdict(fd, verdict);
    if (verdict == 0)
        return failWith(missingOrBusy());
    if (verdict == pipeVerdictDenied)
        return failWith(ERROR_ACCESS_DENIED);
    if (verdict == pipeVerdictRings && memfd >= 0) {
        link = pipeRingLinkC::adopt(fd, memfd, error);
        ::close(memfd);
        return link ? fd : failWith(error);
    }
    if (memfd >= 0)
        ::close(memfd);
    // Rings granted without a mapping is no verdict a server gives; neither is any other byte.
    if (verdict == pipeVerdictRings)
        return failWith(ERROR_BAD_PIPE);
    if (verdict != pipeVerdictAccepted)
        return failWith(ERROR_PIPE_BUSY);
    try {
        link = std::make_shared<pipeSocketLinkC>(fd);
    } catch (...) {
        // Only the allocation can fail here.
        return failWith(ERROR_NOT_ENOUGH_MEMORY);
    }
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

// The instance behind a handle, for the calls that only a server end takes; or null with the last
// error set: an unknown handle, or a client end.
std::shared_ptr<pipeServerEndC> findServer(HANDLE handle) {
    const std::shared_ptr<pipeEndC> end = findPipe(handle);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::shared_ptr<pipeServerEndC> server = std::dynamic_pointer_cast<pipeServerEndC>(end);
    if (!server)
        SetLastError(ERROR_INVALID_FUNCTION);
    return server;
}

// What one file call works on: the end, its link, and the count of disconnections when the call
// began. link is null, with the last error set, when the call cannot start.
struct pipeTransferC {
    std::shared_ptr<pipeEndC> end;
    pipeLinkP link;
    std::uint64_t generation = 0;
};

// The checks both file calls make before any byte moves, in the order that decides their error:
// overlapped use, the handle, the access the call needs (allowed: canRead or canWrite), and last the
// connection. The caller's byte count is zeroed before any of them, as a failed call reports none.
pipeTransferC startTransfer(HANDLE file, LPDWORD bytesMoved, LPOVERLAPPED overlapped,
                            bool pipeEndC::*allowed) {
    pipeTransferC transfer;
    if (bytesMoved != nullptr)
        *bytesMoved = 0;
    if (overlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return transfer;
    }
    transfer.end = findPipe(file);
    if (!transfer.end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return transfer;
    }
    if (!(*transfer.end.*allowed)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return transfer;
    }
    transfer.link = transfer.end->connection(transfer.generation);
    return transfer;
}

// The error of a call whose link did not answer done: a broken ring is the peer's fault whoever
// cut the link afterwards; an end is ours when our side cut it, else peerGone.
DWORD failureOf(const pipeTransferC& transfer, linkResultE result, DWORD peerGone) {
    if (result == linkResultE::broken)
        return ERROR_BAD_PIPE;
    return transfer.end->failureAfter(transfer.generation, peerGone);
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
        // Only the allocation can fail here.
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
    const std::shared_ptr<pipeServerEndC> server = findServer(pipe);
    if (!server)
        return FALSE;
    return server->connect();
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    const std::shared_ptr<pipeServerEndC> server = findServer(pipe);
    if (!server)
        return FALSE;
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
    const unsigned char wants = (wantsRead ? pipeWantsRead : 0) | (wantsWrite ? pipeWantsWrite : 0) |
                                (ringsWanted() ? pipeRing::wantsRings : 0);
    DWORD error = 0;
    pipeLinkP link;
    if (openClient(location, wants, link, error) < 0)
        return failHandle(error);
    std::shared_ptr<pipeClientEndC> end;
    try {
        end = std::make_shared<pipeClientEndC>(std::move(link));
    } catch (...) {
        // Only the allocation can fail here.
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

namespace {

// A call's answer: TRUE when done, else the error of how it ended.
BOOL answer(const pipeTransferC& transfer, linkResultE result, DWORD peerGone) {
    if (result == linkResultE::done)
        return TRUE;
    if (result == linkResultE::timedOut)
        return fail(ERROR_TIMEOUT);
    // Ended: the peer left, unless our own close or disconnect cut it.
    return fail(failureOf(transfer, result, peerGone));
}

BOOL readPipe(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped,
              DWORD milliseconds) {
    const pipeTransferC transfer = startTransfer(file, bytesRead, overlapped, &pipeEndC::canRead);
    if (!transfer.link)
        return FALSE;
    if (toRead == 0)
        return TRUE;
    DWORD got = 0;
    const linkResultE result = transfer.link->read(buffer, toRead, got, milliseconds);
    if (bytesRead != nullptr)
        *bytesRead = got;
    return answer(transfer, result, ERROR_BROKEN_PIPE);
}

BOOL writePipe(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped,
               DWORD milliseconds) {
    const pipeTransferC transfer = startTransfer(file, bytesWritten, overlapped, &pipeEndC::canWrite);
    if (!transfer.link)
        return FALSE;
    DWORD put = 0;
    const linkResultE result =
        toWrite == 0 ? linkResultE::done : transfer.link->write(buffer, toWrite, put, milliseconds);
    if (bytesWritten != nullptr)
        *bytesWritten = put;
    return answer(transfer, result, ERROR_NO_DATA);
}

BOOL flushPipe(HANDLE file, DWORD milliseconds) {
    const std::shared_ptr<pipeEndC> end = findPipe(file);
    if (!end)
        return fail(ERROR_INVALID_HANDLE);
    pipeTransferC transfer;
    transfer.end = end;
    transfer.link = end->connection(transfer.generation);
    if (!transfer.link)
        return FALSE;
    return answer(transfer, transfer.link->drain(milliseconds), ERROR_BROKEN_PIPE);
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    return readPipe(file, buffer, toRead, bytesRead, overlapped, INFINITE);
}

BOOL ReadFileWithin(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD bytesRead, DWORD milliseconds) {
    return readPipe(file, buffer, toRead, bytesRead, nullptr, milliseconds);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    return writePipe(file, buffer, toWrite, bytesWritten, overlapped, INFINITE);
}

BOOL WriteFileWithin(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD bytesWritten, DWORD milliseconds) {
    return writePipe(file, buffer, toWrite, bytesWritten, nullptr, milliseconds);
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                   LPDWORD bytesLeftThisMessage) {
    if (bytesLeftThisMessage != nullptr)
        *bytesLeftThisMessage = 0;
    if (totalBytesAvail != nullptr)
        *totalBytesAvail = 0;
    const pipeTransferC transfer = startTransfer(pipe, bytesRead, nullptr, &pipeEndC::canRead);
    if (!transfer.link)
        return FALSE;
    DWORD copied = 0, available = 0;
    const linkResultE result = transfer.link->peek(buffer, buffer != nullptr ? bufferSize : 0, copied, available);
    if (result != linkResultE::done)
        return fail(failureOf(transfer, result, ERROR_BROKEN_PIPE));
    if (bytesRead != nullptr)
        *bytesRead = copied;
    if (totalBytesAvail != nullptr)
        *totalBytesAvail = available;
    return TRUE;
}

namespace {

// The process at one end of the pipe: this one when the handle is that end, else the peer's.
BOOL processAtEnd(HANDLE pipe, bool serverEnd, PULONG processId) {
    const std::shared_ptr<pipeEndC> end = findPipe(pipe);
    if (!end || processId == nullptr)
        return fail(ERROR_INVALID_HANDLE);
    const bool handleIsServer = std::dynamic_pointer_cast<pipeServerEndC>(end) != nullptr;
    if (handleIsServer == serverEnd) {
        *processId = static_cast<ULONG>(::getpid());
        return TRUE;
    }
    std::uint64_t disconnects = 0;
    const pipeLinkP link = end->connection(disconnects);
    if (!link)
        return fail(ERROR_PIPE_NOT_CONNECTED);
    const DWORD peer = link->peerProcessId();
    if (peer == 0)
        return fail(ERROR_NOT_SUPPORTED);
    *processId = peer;
    return TRUE;
}

}  // namespace

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
    return processAtEnd(pipe, false, clientProcessId);
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG serverProcessId) {
    return processAtEnd(pipe, true, serverProcessId);
}

BOOL FlushFileBuffers(HANDLE file) { return flushPipe(file, INFINITE); }

BOOL FlushFileBuffersWithin(HANDLE file, DWORD milliseconds) { return flushPipe(file, milliseconds); }

}  // namespace win32
