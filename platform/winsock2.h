// The Windows Sockets 2 services the module calls (TCP sockets, gathered send, name and service lookup), implemented on POSIX.
#pragma once

#include "platform/windows.h"

// Every declaration is in namespace win32 (see windows.h). Some names here (INADDR_ANY, SOL_SOCKET,
// SOMAXCONN, ...) are macros in the POSIX headers: in a file that includes those too, the macro wins,
// and where the values differ (SOL_SOCKET, SO_*, SOMAXCONN) pass the Windows number itself.
//
// Behaviour that differs from what Linux would do on its own, and matches Windows:
// - error numbers are the WinSock ones (10000 + the BSD number), from WSAGetLastError;
// - an unknown or closed socket fails with WSAENOTSOCK;
// - closesocket wakes every call blocked on the socket in another thread (it fails with WSAEINTR);
//   the descriptor is released when the last of them has returned;
// - sends never raise SIGPIPE: writing to a closed peer is an error return;
// - sockets are close-on-exec;
// - bind lets a port held only by connections in TIME_WAIT be bound again at once; a port held by a
//   listening socket still fails with WSAEADDRINUSE.

namespace win32 {

using SOCKET = UINT_PTR;
using u_char = unsigned char;  // the same types as the C library's own u_* names, so the two never clash
using u_short = unsigned short;
using u_int = unsigned int;
using u_long = unsigned long;  // wider than on Windows; the address fields themselves stay 32 bits

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }
inline constexpr BYTE LOBYTE(WORD w) { return static_cast<BYTE>(w & 0xff); }
inline constexpr BYTE HIBYTE(WORD w) { return static_cast<BYTE>(w >> 8); }

#pragma push_macro("AF_UNSPEC")
#pragma push_macro("AF_INET")
#pragma push_macro("PF_INET")
#pragma push_macro("SOCK_STREAM")
#pragma push_macro("SOCK_DGRAM")
#pragma push_macro("IPPROTO_IP")
#pragma push_macro("IPPROTO_TCP")
#pragma push_macro("IPPROTO_UDP")
#pragma push_macro("SOL_SOCKET")
#pragma push_macro("SO_REUSEADDR")
#pragma push_macro("SO_KEEPALIVE")
#pragma push_macro("SO_LINGER")
#pragma push_macro("SO_SNDBUF")
#pragma push_macro("SO_RCVBUF")
#pragma push_macro("SO_ERROR")
#pragma push_macro("SO_RCVTIMEO")
#pragma push_macro("SO_SNDTIMEO")
#pragma push_macro("TCP_NODELAY")
#pragma push_macro("SOMAXCONN")
#pragma push_macro("MSG_OOB")
#pragma push_macro("MSG_PEEK")
#pragma push_macro("MSG_WAITALL")
#pragma push_macro("INADDR_ANY")
#pragma push_macro("INADDR_NONE")
#pragma push_macro("INADDR_LOOPBACK")
#undef AF_UNSPEC
#undef AF_INET
#undef PF_INET
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef IPPROTO_IP
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef SOL_SOCKET
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_LINGER
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_ERROR
#undef SO_RCVTIMEO
#undef SO_SNDTIMEO
#undef TCP_NODELAY
#undef SOMAXCONN
#undef MSG_OOB
#undef MSG_PEEK
#undef MSG_WAITALL
#undef INADDR_ANY
#undef INADDR_NONE
#undef INADDR_LOOPBACK

inline constexpr int AF_UNSPEC = 0;
inline constexpr int AF_INET = 2;
inline constexpr int PF_INET = 2;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int SOCK_DGRAM = 2;
inline constexpr int IPPROTO_IP = 0;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr int IPPROTO_UDP = 17;

// Option levels and names with their Windows numbers; setsockopt/getsockopt translate them.
inline constexpr int SOL_SOCKET = 0xffff;
inline constexpr int SO_REUSEADDR = 0x0004;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int SO_SNDBUF = 0x1001;
inline constexpr int SO_RCVBUF = 0x1002;
inline constexpr int SO_SNDTIMEO = 0x1005;  // a DWORD of milliseconds; a send that times out fails with WSAETIMEDOUT
inline constexpr int SO_RCVTIMEO = 0x1006;  // likewise for receives
inline constexpr int SO_ERROR = 0x1007;
inline constexpr int TCP_NODELAY = 0x0001;
inline constexpr int SOMAXCONN = 0x7fffffff;

inline constexpr int MSG_OOB = 0x1;
inline constexpr int MSG_PEEK = 0x2;
inline constexpr int MSG_WAITALL = 0x8;

inline constexpr u_long INADDR_ANY = 0x00000000;
inline constexpr u_long INADDR_LOOPBACK = 0x7f000001;  // host byte order, as htonl expects
inline constexpr u_long INADDR_NONE = 0xffffffff;

#pragma pop_macro("AF_UNSPEC")
#pragma pop_macro("AF_INET")
#pragma pop_macro("PF_INET")
#pragma pop_macro("SOCK_STREAM")
#pragma pop_macro("SOCK_DGRAM")
#pragma pop_macro("IPPROTO_IP")
#pragma pop_macro("IPPROTO_TCP")
#pragma pop_macro("IPPROTO_UDP")
#pragma pop_macro("SOL_SOCKET")
#pragma pop_macro("SO_REUSEADDR")
#pragma pop_macro("SO_KEEPALIVE")
#pragma pop_macro("SO_LINGER")
#pragma pop_macro("SO_SNDBUF")
#pragma pop_macro("SO_RCVBUF")
#pragma pop_macro("SO_ERROR")
#pragma pop_macro("SO_RCVTIMEO")
#pragma pop_macro("SO_SNDTIMEO")
#pragma pop_macro("TCP_NODELAY")
#pragma pop_macro("SOMAXCONN")
#pragma pop_macro("MSG_OOB")
#pragma pop_macro("MSG_PEEK")
#pragma pop_macro("MSG_WAITALL")
#pragma pop_macro("INADDR_ANY")
#pragma pop_macro("INADDR_NONE")
#pragma pop_macro("INADDR_LOOPBACK")

// shutdown directions
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// ---- addresses --------------------------------------------------------------------------------------
struct in_addr {
    std::uint32_t s_addr;  // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // each entry points to h_length bytes in network byte order; ends with NULL
};

struct linger {
    u_short l_onoff;
    u_short l_linger;
};

struct servent {
    char* s_name;
    char** s_aliases;
    char* s_proto;
    short s_port;  // network byte order
};

// Byte order. The names are parenthesised so that a POSIX header's function-like macros of the same
// names, if visible, leave these declarations alone.
inline constexpr u_short(htons)(u_short v) { return static_cast<u_short>((v << 8) | (v >> 8)); }
inline constexpr u_short(ntohs)(u_short v) { return (htons)(v); }
inline constexpr u_long(htonl)(u_long wide) {
    auto v = static_cast<std::uint32_t>(wide);  // only the low 32 bits are an address
    return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}
inline constexpr u_long(ntohl)(u_long v) { return (htonl)(v); }

// ---- start-up ---------------------------------------------------------------------------------------
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

// Counted: each successful WSAStartup needs one WSACleanup. Versions 1.1 to 2.2 are offered (a higher
// request is given 2.2). The result is 0 or the error number (WSAVERNOTSUPPORTED, WSAEFAULT). Until
// the first WSAStartup, socket creation and name lookups fail with WSANOTINITIALISED.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();

int WSAGetLastError();
void WSASetLastError(int code);

// ---- sockets ----------------------------------------------------------------------------------------
struct WSABUF {
    ULONG len;
    CHAR* buf;
};
using LPWSABUF = WSABUF*;

struct WSAOVERLAPPED;  // overlapped I/O is not offered: a non-null one fails with WSAEOPNOTSUPP
using LPWSAOVERLAPPED = WSAOVERLAPPED*;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void(WINAPI*)(DWORD error, DWORD transferred,
                                                          LPWSAOVERLAPPED overlapped, DWORD flags);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int connect(SOCKET s, const sockaddr* address, int length);
int recv(SOCKET s, char* buffer, int length, int flags);
int send(SOCKET s, const char* buffer, int length, int flags);  // sends all of it or fails
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int getsockname(SOCKET s, sockaddr* address, int* length);
int getpeername(SOCKET s, sockaddr* address, int* length);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
// FIONREAD only: *argument gets the number of bytes that a receive would take now without waiting.
inline constexpr long FIONREAD = 0x4004667F;
int ioctlsocket(SOCKET s, long command, u_long* argument);

// Waiting for sockets to become readable or writable, with the Windows numbers of the events (the
// POSIX header's macros of the same names have other values: in a file that includes <poll.h> too,
// pass these numbers themselves). timeout: milliseconds, 0 to only look, negative for no limit.
// Answers how many sockets have an event (0: the time ran out) or SOCKET_ERROR. A signal does not
// end the wait early. A socket that another thread closes during the wait reports POLLNVAL.
struct WSAPOLLFD {
    SOCKET fd;
    short events;
    short revents;
};
using LPWSAPOLLFD = WSAPOLLFD*;
#pragma push_macro("POLLRDNORM")
#pragma push_macro("POLLRDBAND")
#pragma push_macro("POLLIN")
#pragma push_macro("POLLWRNORM")
#pragma push_macro("POLLOUT")
#pragma push_macro("POLLERR")
#pragma push_macro("POLLHUP")
#pragma push_macro("POLLNVAL")
#undef POLLRDNORM
#undef POLLRDBAND
#undef POLLIN
#undef POLLWRNORM
#undef POLLOUT
#undef POLLERR
#undef POLLHUP
#undef POLLNVAL
inline constexpr short POLLRDNORM = 0x0100;
inline constexpr short POLLRDBAND = 0x0200;
inline constexpr short POLLIN = POLLRDNORM | POLLRDBAND;
inline constexpr short POLLWRNORM = 0x0010;
inline constexpr short POLLOUT = POLLWRNORM;
inline constexpr short POLLERR = 0x0001;  // these three come in revents only
inline constexpr short POLLHUP = 0x0002;
inline constexpr short POLLNVAL = 0x0004;
#pragma pop_macro("POLLRDNORM")
#pragma pop_macro("POLLRDBAND")
#pragma pop_macro("POLLIN")
#pragma pop_macro("POLLWRNORM")
#pragma pop_macro("POLLOUT")
#pragma pop_macro("POLLERR")
#pragma pop_macro("POLLHUP")
#pragma pop_macro("POLLNVAL")
int WSAPoll(LPWSAPOLLFD fds, ULONG count, int timeout);

// Sends every byte of every buffer, in order, however many buffers there are; *sent gets the total.
int WSASend(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
            LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
// One receive that fills the buffers in order (a caller's destination and a look-ahead, say); answers
// as soon as some bytes have arrived. *received 0 means the peer closed the connection in order.
int WSARecv(SOCKET s, LPWSABUF buffers, DWORD count, LPDWORD received, LPDWORD flags,
            LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);

// ---- names ------------------------------------------------------------------------------------------
// The hostent and servent answered live in storage of the calling thread, valid until its next call.
u_long inet_addr(const char* text);         // dotted text to network order, INADDR_NONE if invalid
// The length is a size_t (an int on Windows) so that, where <unistd.h> is visible too (the standard
// headers bring it in), an unqualified call is ambiguous instead of quietly reaching the POSIX one:
// write win32::gethostname.
int gethostname(char* name, std::size_t length);
hostent* gethostbyname(const char* name);  // IPv4 only; NULL with WSAHOST_NOT_FOUND, WSANO_DATA, ...
servent* getservbyname(const char* name, const char* protocol);  // protocol compared ignoring case

// ---- error numbers ----------------------------------------------------------------------------------
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSAEUSERS = 10068;
inline constexpr int WSAEDQUOT = 10069;
inline constexpr int WSAESTALE = 10070;
inline constexpr int WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAEDISCON = 10101;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

}  // namespace win32
