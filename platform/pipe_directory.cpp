// Where a named pipe lives on this system: the private directory and the files a pipe name maps to.
#include "platform/pipe_directory.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/named_pipes.h"

namespace win32 {

namespace {

constexpr std::uint32_t fileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t accessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t invalidName = 123;      // ERROR_INVALID_NAME
constexpr std::uint32_t nameTooLong = 206;      // ERROR_FILENAME_EXCED_RANGE

constexpr char pipePrefix[] = "\\\\.\\pipe\\";
constexpr std::size_t pipePrefixLength = sizeof pipePrefix - 1;
// Windows limits the whole pipe path to 256 characters.
constexpr std::size_t maxPipePathLength = 256;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name part of a pipe path in lower case, or empty when the path is no pipe name.
std::string pipeNameOf(const char* pipePath) {
    if (pipePath == nullptr)
        return {};
    const std::size_t length = std::strlen(pipePath);
    if (length <= pipePrefixLength || length > maxPipePathLength)
        return {};
    for (std::size_t i = 0; i < pipePrefixLength; ++i)
        if (lower(pipePath[i]) != pipePrefix[i])
            return {};
    std::string name;
    for (const char* p = pipePath + pipePrefixLength; *p != '\0'; ++p) {
        // A backslash is not allowed in a pipe name; a slash would lead out of our directory.
        if (*p == '\\' || *p == '/')
            return {};
        name += lower(*p);
    }
    return name;
}

// A directory we may put sockets in: a real directory (lstat: a symbolic link is refused, it could
// lead anywhere), ours, and closed to group and others, so nobody else can reach what is inside.
std::uint32_t checkPrivate(const std::string& directory) {
    struct stat info;
    if (lstat(directory.c_str(), &info) != 0)
        return errno == ENOENT ? fileNotFound : accessDenied;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return accessDenied;
    return 0;
}

// The runtime directory counts only when it is an absolute path to a directory of ours that nobody
// else may write to; otherwise someone else could swap our directory under us.
bool usableRuntimeDirectory(const char* base) {
    if (base == nullptr || base[0] != '/')
        return false;
    struct stat info;
    return lstat(base, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 022) == 0;
}

// Read at each call, so that a test process can give itself a private runtime directory.
std::string pipeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (usableRuntimeDirectory(runtime))
        return std::string(runtime) + "/vindar-pipes";
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    return base + "/vindar-pipes-" + std::to_string(geteuid());
}

std::string socketPathOf(const std::string& directory, const std::string& name) {
    return directory + "/" + name + ".sock";
}

}  // namespace

static_assert(pipeSocketPathLimit + 1 == sizeof(sockaddr_un{}.sun_path));

std::string pipeSocketPath(const char* pipePath) {
    const std::string name = pipeNameOf(pipePath);
    return name.empty() ? std::string() : socketPathOf(pipeDirectory(), name);
}

std::uint32_t locatePipe(const char* pipePath, bool create, pipeLocation& location) {
    const std::string name = pipeNameOf(pipePath);
    if (name.empty())
        return invalidName;
    const std::string directory = pipeDirectory();
    const std::string socketPath = socketPathOf(directory, name);
    if (socketPath.size() > pipeSocketPathLimit)
        return nameTooLong;
    // mkdir never loosens an existing directory; whatever is there is checked below either way.
    if (create && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return accessDenied;
    if (const std::uint32_t error = checkPrivate(directory); error != 0)
        return error;
    location.socketPath = socketPath;
    location.lockPath = directory + "/" + name + ".lock";
    return 0;
}

}  // namespace win32
