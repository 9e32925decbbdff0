// Tests of the errno table and of FormatMessageA's texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/error_numbers.h"
#include "platform/winsock2.h"

namespace {

using namespace win32;

// Checks the error layer from both sides: how errno values become WinSock and system numbers, and
// how those numbers become texts. The first two tests work on the last-error slot, which the WSA
// and the plain functions share and which each thread has for itself. The FormatMessage tests go
// mostly through systemText, which lets FormatMessageA allocate the text and hands back a copy, or
// an empty string with the error left in the slot for the test to read.
TEST(ErrorNumbers, ErrnoMapsToTheWinSockAndSystemNumbers) {
    struct row {
        int errnoValue;
        int wsa;
        DWORD system;
    };
    // The mapping cannot be turned round: ENOENT shares 10022 with EINVAL and EPIPE shares 10054
    // with ECONNRESET, while the system numbers of ENOENT and EINVAL still differ.
    const row rows[] = {
        {EINTR, 10004, ERROR_OPERATION_ABORTED},  {EBADF, 10009, ERROR_INVALID_HANDLE},
        {EACCES, 10013, ERROR_ACCESS_DENIED},     {EFAULT, 10014, ERROR_INVALID_PARAMETER},
        {EINVAL, 10022, ERROR_INVALID_PARAMETER}, {EMFILE, 10024, ERROR_TOO_MANY_OPEN_FILES},
        {EWOULDBLOCK, 10035, ERROR_NO_DATA},      {EINPROGRESS, 10036, ERROR_IO_PENDING},
        {EALREADY, 10037, ERROR_BUSY},            {ENOTSOCK, 10038, ERROR_INVALID_HANDLE},
        {EADDRINUSE, 10048, ERROR_PIPE_BUSY},     {EADDRNOTAVAIL, 10049, ERROR_INVALID_PARAMETER},
        {ENETDOWN, 10050, ERROR_GEN_FAILURE},     {ENETUNREACH, 10051, ERROR_GEN_FAILURE},
        {ECONNABORTED, 10053, ERROR_BROKEN_PIPE}, {ECONNRESET, 10054, ERROR_BROKEN_PIPE},
        {ENOBUFS, 10055, ERROR_NOT_ENOUGH_MEMORY}, {EISCONN, 10056, ERROR_PIPE_CONNECTED},
        {ENOTCONN, 10057, ERROR_PIPE_NOT_CONNECTED}, {ESHUTDOWN, 10058, ERROR_NO_DATA},
        {ETIMEDOUT, 10060, ERROR_SEM_TIMEOUT},    {ECONNREFUSED, 10061, ERROR_FILE_NOT_FOUND},
        {ELOOP, 10062, ERROR_PATH_NOT_FOUND},     {ENAMETOOLONG, 10063, ERROR_FILENAME_EXCED_RANGE},
        {EHOSTDOWN, 10064, ERROR_GEN_FAILURE},    {EHOSTUNREACH, 10065, ERROR_GEN_FAILURE},
        {ENOENT, 10022, ERROR_FILE_NOT_FOUND},    {ENOMEM, 10055, ERROR_NOT_ENOUGH_MEMORY},
        {EPIPE, 10054, ERROR_BROKEN_PIPE},
    };
    for (const row& r : rows) {
        EXPECT_EQ(wsaErrorFromErrno(r.errnoValue), r.wsa) << "errno " << r.errnoValue;
        EXPECT_EQ(systemErrorFromErrno(r.errnoValue), r.system) << "errno " << r.errnoValue;
    }
    // Each setter returns the number it stores. The stored value is read back before the next
    // setter runs, because both write the same slot.
    EXPECT_EQ(setWsaErrorFromErrno(ECONNRESET), WSAECONNRESET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(setSystemErrorFromErrno(EPIPE), ERROR_BROKEN_PIPE);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST(ErrorNumbers, LastErrorIsOneSlotPerThread) {
    SetLastError(ERROR_PIPE_BUSY);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(ERROR_PIPE_BUSY));
    // Starts at 1 so that the 0 expected below can only come from the new thread's own, still
    // unset slot.
    DWORD seenElsewhere = 1;
    std::thread([&] { seenElsewhere = GetLastError(); }).join();
    EXPECT_EQ(seenElsewhere, 0u);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
// hence the cast, and the text must be given back with LocalFree once copied.
std::string systemText(DWORD code) {
    LPSTR buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
                             nullptr);
    // Nothing was allocated, so LocalFree is skipped and the error number stays as FormatMessageA
    // set it.
    if (n == 0) return {};
    std::string text(buffer, n);
    EXPECT_EQ(LocalFree(buffer), nullptr);
    return text;
}

TEST(FormatMessage, GivesATextEndingInTheSystemLineEndForEveryNumberInUse) {
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
                           ERROR_BROKEN_PIPE, ERROR_PIPE_BUSY, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED,
                           ERROR_PIPE_CONNECTED, ERROR_PIPE_LISTENING, WSAEINTR, WSAENOTSOCK, WSAEADDRINUSE,
                           WSAECONNRESET, WSAHOST_NOT_FOUND, WSANO_DATA};
    for (DWORD code : codes) {
        std::string text = systemText(code);
        // Must stop the test here: for a shorter text, size() - 2 below could wrap round.
        ASSERT_GT(text.size(), 2u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        // The first carriage return is also the last one, so the text is a single line. The broken
        // pipe text has 44 characters and its '\r' at index 42.
        EXPECT_EQ(text.find('\r'), text.size() - 2) << code;
    }
    EXPECT_EQ(systemText(ERROR_BROKEN_PIPE), "The other end of the pipe has been closed.\r\n");
}

TEST(FormatMessage, FailsCleanlyForUnknownNumbersAndShortBuffers) {
    EXPECT_EQ(systemText(424242), "");
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    char small[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_PIPE_BUSY, 0,
                             small, sizeof small, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char enough[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_PIPE_BUSY, 0,
                             enough, sizeof enough, nullptr);
    EXPECT_EQ(std::string(enough), systemText(ERROR_PIPE_BUSY));
    // The returned length leaves out the terminating null.
    EXPECT_EQ(n, std::string(enough).size());
}

}  // namespace
