// Host and service lookups (inet_addr, gethostname, gethostbyname, getservbyname) in per-thread storage.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/winsock2.h"
#include "platform/winsock_startup.h"

namespace win32 {

namespace {

// What gethostbyname answers lives here, one per thread, until that thread's next lookup: callers
// on different threads never see each other's answers.
struct hostAnswer {
    std::string name;
    std::vector<u_long> addresses;
    std::vector<char*> addressList;
    char* noAliases[1] = {nullptr};
    hostent entry{};
};

struct serviceAnswer {
    char buffer[4096];
    ::servent posix{};
    std::string protocol;
    char* noAliases[1] = {nullptr};
    servent entry{};
};

thread_local std::unique_ptr<hostAnswer> hostStorage;
thread_local std::unique_ptr<serviceAnswer> serviceStorage;

hostAnswer& hostSlot() {
    if (!hostStorage) hostStorage = std::make_unique<hostAnswer>();
    return *hostStorage;
}

serviceAnswer& serviceSlot() {
    if (!serviceStorage) serviceStorage = std::make_unique<serviceAnswer>();
    return *serviceStorage;
}

int lookupError(int eai) {
    switch (eai) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: return wsaErrorFromErrno(errno);
    default: return WSANO_RECOVERY;
    }
}

bool localHostName(std::string& name) {
    char buffer[256 + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
    name = buffer;
    return true;
}

}  // namespace

u_long inet_addr(const char* text) {
    // Windows takes the same forms as inet_aton: a.b.c.d, a.b.c, a.b and a, each part decimal,
    // octal (leading 0) or hexadecimal (leading 0x). An empty text is no address.
    ::in_addr address{};
    if (text == nullptr || *text == '\0' || ::inet_aton(text, &address) == 0) return INADDR_NONE;
    return address.s_addr;
}

int gethostname(char* name, std::size_t length) {
    if (!winsockReady()) return SOCKET_ERROR;
    std::string local;
    if (!localHostName(local)) {
        WSASetLastError(wsaErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    // A negative Windows length arrives here as a huge one.
    if (name == nullptr || length > 0x7fffffff || local.size() + 1 > length) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, local.c_str(), local.size() + 1);
    return 0;
}

hostent* gethostbyname(const char* name) {
    if (!winsockReady()) return nullptr;
    std::string wanted = name != nullptr ? name : "";
    // No name (or an empty one) means this machine, as on Windows.
    if (wanted.empty() && !localHostName(wanted)) {
        WSASetLastError(wsaErrorFromErrno(errno));
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (int eai = ::getaddrinfo(wanted.c_str(), nullptr, &hints, &found); eai != 0) {
        WSASetLastError(lookupError(eai));
        return nullptr;
    }
    hostAnswer& answer = hostSlot();
    answer.name = found->ai_canonname != nullptr ? found->ai_canonname : wanted;
    answer.addresses.clear();
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        u_long address = reinterpret_cast<const ::sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        for (u_long known : answer.addresses) seen = seen || known == address;
        if (!seen) answer.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    if (answer.addresses.empty()) {
        WSASetLastError(WSANO_DATA);
        return nullptr;
    }
    answer.addressList.clear();
    for (u_long& address : answer.addresses) answer.addressList.push_back(reinterpret_cast<char*>(&address));
    answer.addressList.push_back(nullptr);
    answer.entry.h_name = answer.name.data();
    answer.entry.h_aliases = answer.noAliases;
    answer.entry.h_addrtype = 2;
    answer.entry.h_length = 4;
    answer.entry.h_addr_list = answer.addressList.data();
    return &answer.entry;
}

servent* getservbyname(const char* name, const char* protocol) {
    if (!winsockReady()) return nullptr;
    if (name == nullptr) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    serviceAnswer& answer = serviceSlot();
    // The services table spells protocols in lower case; callers here may write "TCP".
    std::string lower;
    if (protocol != nullptr) {
        for (const char* p = protocol; *p; ++p) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    ::servent* result = nullptr;
    int failed = ::getservbyname_r(name, protocol != nullptr ? lower.c_str() : nullptr, &answer.posix,
                                   answer.buffer, sizeof answer.buffer, &result);
    if (failed != 0 || result == nullptr) {
        WSASetLastError(failed == ERANGE ? WSAENOBUFS : WSANO_DATA);
        return nullptr;
    }
    answer.protocol = result->s_proto != nullptr ? result->s_proto : lower;
    answer.entry.s_name = result->s_name;
    answer.entry.s_aliases = result->s_aliases != nullptr ? result->s_aliases : answer.noAliases;
    answer.entry.s_proto = answer.protocol.data();
    answer.entry.s_port = static_cast<short>(result->s_port);
    return &answer.entry;
}

}  // namespace win32
