// The WinSock socket calls on POSIX sockets: WinSock error numbers, wake-up on close, no SIGPIPE, close-on-exec.
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// The system's FIONREAD is a macro of another value than the WinSock constant of the same name.
namespace {
constexpr unsigned long posixBytesReadable = FIONREAD;
}
#undef FIONREAD

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cstring>
#include <vector>

#include "platform/descriptor_call.h"
#include "platform/error_numbers.h"
#include "platform/handle_table.h"
#include "platform/winsock2.h"
#include "platform/winsock_startup.h"

// In this file the POSIX names are the unqualified macros (SOL_SOCKET, SO_REUSEADDR, ...) and the
// functions reached with ::; the Windows numbers that differ are spelled out where they are
// translated.

namespace win32 {

namespace {

#ifdef IOV_MAX
constexpr std::size_t maxPieces = IOV_MAX;
#else
constexpr std::size_t maxPieces = 1024;
#endif

// Pieces of a gathered call that fit on the stack; beyond that they go to the heap.
constexpr std::size_t stackPieces = 128;

HANDLE asHandle(SOCKET s) { return reinterpret_cast<HANDLE>(s); }

int fail(int code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}

// The WinSock number of a failed call on a socket. A call that failed, or found nothing, because
// another thread closed the socket under it reports WSAEINTR, as a blocking call cancelled by
// closesocket does on Windows.
int socketError(const descriptorCallC& call, int errnoValue) {
    if (call.isClosed()) return WSAEINTR;
    switch (errnoValue) {
    case EAGAIN:
        // The sockets are blocking: this only happens when a send or receive time-out ran out.
        return WSAETIMEDOUT;
    case EPIPE:
        return call.descriptor().sendShutDown.load() ? WSAESHUTDOWN : WSAECONNRESET;
    default:
        return wsaErrorFromErrno(errnoValue);
    }
}

int failCall(const descriptorCallC& call, int errnoValue) { return fail(socketError(call, errnoValue)); }

// Flags of send and receive, Windows bits to POSIX bits; -1 when a bit is not offered.
int translateFlags(DWORD flags) {
    int posix = 0;
    if (flags & 0x1) posix |= MSG_OOB;
    if (flags & 0x2) posix |= MSG_PEEK;
    if (flags & 0x8) posix |= MSG_WAITALL;
    return (flags & ~DWORD{0xb}) ? -1 : posix;
}

int toPosixAddress(const sockaddr* address, int length, ::sockaddr_in& out) {
    if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (in->sin_family != 2) return WSAEAFNOSUPPORT;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = in->sin_port;
    out.sin_addr.s_addr = in->sin_addr.s_addr;
    return 0;
}

int toWindowsAddress(const ::sockaddr_in& in, sockaddr* address, int* length) {
    if (address == nullptr || length == nullptr || *length < static_cast<int>(sizeof(sockaddr_in))) {
        return WSAEFAULT;
    }
    sockaddr_in out{};
    out.sin_family = 2;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(address, &out, sizeof out);
    *length = sizeof out;
    return 0;
}

// A gathered list of the caller's buffers, without the empty ones.
class pieceList {
public:
    pieceList(const WSABUF* buffers, DWORD count) {
        iovec* pieces = count <= stackPieces ? onStack : (onHeap.resize(count), onHeap.data());
        for (DWORD i = 0; i < count; ++i) {
            if (buffers[i].len == 0) continue;
            pieces[used].iov_base = buffers[i].buf;
            pieces[used].iov_len = buffers[i].len;
            total += buffers[i].len;
            ++used;
        }
        first = pieces;
    }
    iovec* first = nullptr;
    std::size_t used = 0;
    unsigned long long total = 0;

private:
    iovec onStack[stackPieces];
    std::vector<iovec> onHeap;
};

struct optionMap {
    int windowsLevel, windowsName;
    int level, name;
    enum { flag, integer, lingering, timeout, error } form;
};

const optionMap optionTable[] = {
    {0xffff, 0x0004, SOL_SOCKET, SO_REUSEADDR, optionMap::flag},
    {0xffff, 0x0008, SOL_SOCKET, SO_KEEPALIVE, optionMap::flag},
    {0xffff, 0x0080, SOL_SOCKET, SO_LINGER, optionMap::lingering},
    {0xffff, 0x1001, SOL_SOCKET, SO_SNDBUF, optionMap::integer},
    {0xffff, 0x1002, SOL_SOCKET, SO_RCVBUF, optionMap::integer},
    {0xffff, 0x1005, SOL_SOCKET, SO_SNDTIMEO, optionMap::timeout},
    {0xffff, 0x1006, SOL_SOCKET, SO_RCVTIMEO, optionMap::timeout},
    {0xffff, 0x1007, SOL_SOCKET, SO_ERROR, optionMap::error},
    {6, 0x0001, IPPROTO_TCP, TCP_NODELAY, optionMap::flag},
};

const optionMap* findOption(int level, int name, int& code) {
    bool levelKnown = false;
    for (const optionMap& row : optionTable) {
        if (row.windowsLevel != level) continue;
        levelKnown = true;
        if (row.windowsName == name) return &row;
    }
    code = levelKnown ? WSAENOPROTOOPT : WSAEINVAL;
    return nullptr;
}

// The handle of a socket the system just made; the descriptor is ours from here on. A full handle
// table closes it and fails as Windows does when it has no buffer space left.
SOCKET socketOf(int fd) {
    HANDLE handle = registerDescriptor(fd, descriptorKindE::socket);
    if (handle == INVALID_HANDLE_VALUE) {
        WSASetLastError(WSAENOBUFS);
        return INVALID_SOCKET;
    }
    return reinterpret_cast<SOCKET>(handle);
}

// getsockname and getpeername: the socket's own or its peer's address, asked of the system by query.
int addressOf(SOCKET s, sockaddr* address, int* length, decltype(&::getsockname) query) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    ::sockaddr_in in{};
    socklen_t size = sizeof in;
    if (query(call.fd(), reinterpret_cast<::sockaddr*>(&in), &size) != 0) return failCall(call, errno);
    if (int code = toWindowsAddress(in, address, length)) return fail(code);
    return 0;
}

}  // namespace

SOCKET socket(int family, int type, int protocol) {
    if (!winsockReady()) return INVALID_SOCKET;
    if (family != 2) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != 1 && type != 2) {
        WSASetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Close-on-exec from the start, so no child process ever holds a connection of ours.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        setWsaErrorFromErrno(errno);
        return INVALID_SOCKET;
    }
    return socketOf(fd);
}

int bind(SOCKET s, const sockaddr* address, int length) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    ::sockaddr_in in;
    if (int code = toPosixAddress(address, length, in)) return fail(code);
    // A port held only by connections in TIME_WAIT binds again at once, as it does on Windows; one
    // held by a listening socket still fails with WSAEADDRINUSE.
    int one = 1;
    ::setsockopt(call.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(call.fd(), reinterpret_cast<const ::sockaddr*>(&in), sizeof in) != 0) return failCall(call, errno);
    return 0;
}

int listen(SOCKET s, int backlog) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    if (::listen(call.fd(), backlog) != 0) return failCall(call, errno);
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) {
        WSASetLastError(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    if (address != nullptr && (length == nullptr || *length < static_cast<int>(sizeof(sockaddr_in)))) {
        WSASetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    ::sockaddr_in peer{};
    int fd;
    for (;;) {
        socklen_t peerLength = sizeof peer;
        fd = ::accept4(call.fd(), reinterpret_cast<::sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd >= 0) break;
        int e = errno;
        if (e == EINTR && !call.isClosed()) continue;
        WSASetLastError(socketError(call, e));
        return INVALID_SOCKET;
    }
    const SOCKET accepted = socketOf(fd);
    if (accepted != INVALID_SOCKET && address != nullptr) toWindowsAddress(peer, address, length);
    return accepted;
}

int connect(SOCKET s, const sockaddr* address, int length) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    ::sockaddr_in in;
    if (int code = toPosixAddress(address, length, in)) return fail(code);
    if (::connect(call.fd(), reinterpret_cast<const ::sockaddr*>(&in), sizeof in) == 0) return 0;
    int e = errno;
    if (e != EINTR) return failCall(call, e);
    // An interrupted connect goes on in the background: wait for its outcome.
    for (;;) {
        pollfd p{call.fd(), POLLOUT, 0};
        int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR && !call.isClosed()) continue;
        if (ready < 0) return failCall(call, errno);
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(call.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
        return error == 0 ? 0 : failCall(call, error);
    }
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    int posixFlags = translateFlags(static_cast<DWORD>(flags));
    if (posixFlags < 0) return fail(WSAEOPNOTSUPP);
    if (length < 0 || (buffer == nullptr && length > 0)) return fail(WSAEFAULT);
    for (;;) {
        ssize_t n = ::recv(call.fd(), buffer, static_cast<std::size_t>(length), posixFlags);
        if (n > 0 || (n == 0 && (length == 0 || !call.isClosed()))) return static_cast<int>(n);
        if (n == 0) return fail(WSAEINTR);  // woken by a close on another thread
        int e = errno;
        if (e == EINTR && !call.isClosed()) continue;
        return failCall(call, e);
    }
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    if (command != FIONREAD) return fail(WSAEINVAL);
    if (argument == nullptr) return fail(WSAEFAULT);
    int available = 0;
    if (::ioctl(call.fd(), posixBytesReadable, &available) != 0) return failCall(call, errno);
    *argument = static_cast<u_long>(available);
    return 0;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    int posixFlags = translateFlags(static_cast<DWORD>(flags));
    if (posixFlags < 0 || (posixFlags & (MSG_PEEK | MSG_WAITALL))) return fail(WSAEOPNOTSUPP);
    if (length < 0 || (buffer == nullptr && length > 0)) return fail(WSAEFAULT);
    int done = 0;
    while (done < length) {
        // MSG_NOSIGNAL: a peer that has gone away is an error return, never a signal that ends us.
        ssize_t n = ::send(call.fd(), buffer + done, static_cast<std::size_t>(length - done),
                           posixFlags | MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<int>(n);
            continue;
        }
        int e = errno;
        if (e == EINTR && !call.isClosed()) continue;
        return failCall(call, e);
    }
    return done;
}

int WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
    if (overlapped != nullptr || completion != nullptr) return fail(WSAEOPNOTSUPP);
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    int posixFlags = translateFlags(flags);
    if (posixFlags < 0 || (posixFlags & (MSG_PEEK | MSG_WAITALL))) return fail(WSAEOPNOTSUPP);
    if (count > 0 && buffers == nullptr) return fail(WSAEFAULT);
    pieceList pieces(buffers, count);
    // Everything goes out, in order: as many pieces per call as the system takes, and a call that
    // returns early (interrupted, or the send buffer took only part) is followed by one for the rest.
    iovec* next = pieces.first;
    std::size_t left = pieces.used;
    while (left > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = std::min(left, maxPieces);
        ssize_t n = ::sendmsg(call.fd(), &message, posixFlags | MSG_NOSIGNAL);
        if (n < 0) {
            int e = errno;
            if (e == EINTR && !call.isClosed()) continue;
            return failCall(call, e);
        }
        auto moved = static_cast<std::size_t>(n);
        while (left > 0 && moved >= next->iov_len) {
            moved -= next->iov_len;
            ++next;
            --left;
        }
        if (moved > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + moved;
            next->iov_len -= moved;
        }
    }
    if (sent != nullptr) *sent = static_cast<DWORD>(std::min<unsigned long long>(pieces.total, 0xffffffffu));
    return 0;
}

int WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD received, LPDWORD flags, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) {
    if (overlapped != nullptr || completion != nullptr) return fail(WSAEOPNOTSUPP);
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    if (flags == nullptr || (count > 0 && buffers == nullptr)) return fail(WSAEFAULT);
    int posixFlags = translateFlags(*flags);
    if (posixFlags < 0) return fail(WSAEOPNOTSUPP);
    pieceList pieces(buffers, count);
    msghdr message{};
    message.msg_iov = pieces.first;
    message.msg_iovlen = std::min(pieces.used, maxPieces);
    for (;;) {
        // One receive fills the buffers in order: the caller's destination first, then whatever else
        // is there, up to the room of the later buffers.
        ssize_t n = ::recvmsg(call.fd(), &message, posixFlags);
        if (n == 0 && pieces.total > 0 && call.isClosed()) return fail(WSAEINTR);
        if (n >= 0) {
            if (received != nullptr) *received = static_cast<DWORD>(n);
            *flags = 0;
            return 0;
        }
        int e = errno;
        if (e == EINTR && !call.isClosed()) continue;
        return failCall(call, e);
    }
}

namespace {

// The Windows numbers of the poll events (winsock2.h), spelt out: here the names are POSIX's.
constexpr short winPollReadNormal = 0x0100;
constexpr short winPollRead = winPollReadNormal | 0x0200;
constexpr short winPollWrite = 0x0010;
constexpr short winPollErr = 0x0001;
constexpr short winPollHup = 0x0002;
constexpr short winPollNval = 0x0004;

short toPosixEvents(short events) {
    return static_cast<short>(((events & winPollRead) != 0 ? POLLIN : 0) | ((events & winPollWrite) != 0 ? POLLOUT : 0));
}

// Sockets one wait may watch: a caller's count is not trusted to size the copies below.
constexpr ULONG maxPolled = 1024;

short toWindowsEvents(short revents) {
    short out = 0;
    if ((revents & POLLIN) != 0) out |= winPollReadNormal;
    if ((revents & POLLOUT) != 0) out |= winPollWrite;
    if ((revents & POLLERR) != 0) out |= winPollErr;
    if ((revents & POLLHUP) != 0) out |= winPollHup;
    if ((revents & POLLNVAL) != 0) out |= winPollNval;
    return out;
}

}  // namespace

int WSAPoll(LPWSAPOLLFD fds, ULONG count, int timeout) {
    if (count > 0 && fds == nullptr) return fail(WSAEFAULT);
    if (count > maxPolled) return fail(WSAEINVAL);
    std::vector<std::unique_ptr<descriptorCallC>> calls;
    std::vector<pollfd> posix(count);
    calls.reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        calls.push_back(std::make_unique<descriptorCallC>(asHandle(fds[i].fd), descriptorKindE::socket));
        if (!*calls.back()) return fail(WSAENOTSOCK);
        posix[i] = {calls.back()->fd(), toPosixEvents(fds[i].events), 0};
    }
    // The limit is fixed once: a signal that interrupts the wait resumes it with the time left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    int left = timeout;
    for (;;) {
        const int ready = ::poll(posix.data(), count, left);
        if (ready >= 0) {
            int answered = 0;
            for (ULONG i = 0; i < count; ++i) {
                // A close on another thread wakes the wait as a hang-up: the socket is gone.
                fds[i].revents = calls[i]->isClosed() ? winPollNval : toWindowsEvents(posix[i].revents);
                answered += fds[i].revents != 0 ? 1 : 0;
            }
            return answered;
        }
        if (errno != EINTR) return fail(wsaErrorFromErrno(errno));
        if (timeout > 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(rest.count(), 0));
        }
    }
}

int shutdown(SOCKET s, int how) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    int posixHow;
    switch (how) {
    case SD_RECEIVE: posixHow = SHUT_RD; break;
    case SD_SEND: posixHow = SHUT_WR; break;
    case SD_BOTH: posixHow = SHUT_RDWR; break;
    default: return fail(WSAEINVAL);
    }
    if (::shutdown(call.fd(), posixHow) != 0) return failCall(call, errno);
    if (how != SD_RECEIVE) call.descriptor().sendShutDown.store(true);
    return 0;
}

int closesocket(SOCKET s) {
    std::shared_ptr<kernelObjectC> object = handleTableC::find(asHandle(s));
    descriptorC* d = object ? object->asDescriptor() : nullptr;
    if (d == nullptr || d->kind() != descriptorKindE::socket) return fail(WSAENOTSOCK);
    // Another thread may close the same value at the same moment: only one of us takes it out.
    if (!handleTableC::remove(asHandle(s))) return fail(WSAENOTSOCK);
    object->handleClosed();
    return 0;
}

int getsockname(SOCKET s, sockaddr* address, int* length) { return addressOf(s, address, length, ::getsockname); }

int getpeername(SOCKET s, sockaddr* address, int* length) { return addressOf(s, address, length, ::getpeername); }

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    int code = 0;
    const optionMap* option = findOption(level, name, code);
    if (option == nullptr) return fail(code);
    if (value == nullptr || length <= 0) return fail(WSAEFAULT);
    int result;
    switch (option->form) {
    case optionMap::flag:
    case optionMap::integer: {
        int v = 0;
        if (length >= static_cast<int>(sizeof v)) {
            std::memcpy(&v, value, sizeof v);
        } else if (option->form == optionMap::flag) {
            v = value[0];  // Windows takes a one-byte BOOL too
        } else {
            return fail(WSAEFAULT);
        }
        result = ::setsockopt(call.fd(), option->level, option->name, &v, sizeof v);
        break;
    }
    case optionMap::lingering: {
        linger w;
        if (length < static_cast<int>(sizeof w)) return fail(WSAEFAULT);
        std::memcpy(&w, value, sizeof w);
        ::linger p{w.l_onoff, w.l_linger};
        result = ::setsockopt(call.fd(), option->level, option->name, &p, sizeof p);
        break;
    }
    case optionMap::timeout: {
        DWORD ms;
        if (length < static_cast<int>(sizeof ms)) return fail(WSAEFAULT);
        std::memcpy(&ms, value, sizeof ms);
        timeval t{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
        result = ::setsockopt(call.fd(), option->level, option->name, &t, sizeof t);
        break;
    }
    default:
        return fail(WSAENOPROTOOPT);  // SO_ERROR can only be read
    }
    return result == 0 ? 0 : failCall(call, errno);
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
    descriptorCallC call(asHandle(s), descriptorKindE::socket);
    if (!call) return fail(WSAENOTSOCK);
    int code = 0;
    const optionMap* option = findOption(level, name, code);
    if (option == nullptr) return fail(code);
    if (value == nullptr || length == nullptr) return fail(WSAEFAULT);
    auto answer = [&](const void* data, int size) {
        if (*length < size) return fail(WSAEFAULT);
        std::memcpy(value, data, static_cast<std::size_t>(size));
        *length = size;
        return 0;
    };
    switch (option->form) {
    case optionMap::flag:
    case optionMap::integer:
    case optionMap::error: {
        int v = 0;
        socklen_t size = sizeof v;
        if (::getsockopt(call.fd(), option->level, option->name, &v, &size) != 0) return failCall(call, errno);
        if (option->form == optionMap::error && v != 0) v = wsaErrorFromErrno(v);
        return answer(&v, sizeof v);
    }
    case optionMap::lingering: {
        ::linger p{};
        socklen_t size = sizeof p;
        if (::getsockopt(call.fd(), option->level, option->name, &p, &size) != 0) return failCall(call, errno);
        linger w{static_cast<u_short>(p.l_onoff), static_cast<u_short>(p.l_linger)};
        return answer(&w, sizeof w);
    }
    case optionMap::timeout: {
        timeval t{};
        socklen_t size = sizeof t;
        if (::getsockopt(call.fd(), option->level, option->name, &t, &size) != 0) return failCall(call, errno);
        DWORD ms = static_cast<DWORD>(t.tv_sec * 1000 + t.tv_usec / 1000);
        return answer(&ms, sizeof ms);
    }
    }
    return fail(WSAENOPROTOOPT);
}

}  // namespace win32
