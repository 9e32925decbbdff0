// pipeChannelC: the channel over a named pipe, for a simulator on the same machine.
#include "transport/pipe_channel.h"

#include <algorithm>
#include <cstring>

#include "platform/co_location.h"
#include "platform/named_pipes.h"
#include "transport/failure.h"
#include "transport/socket_wrappers.h"

namespace vindar {

std::string pipeFailureText(const std::string& pipeName) {
    const win32::DWORD error = win32::GetLastError();
    std::string text;
    try {
        throwLastSystemError();
    } catch (const std::string& systemText) {
        text = systemText;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    const std::string socketPath = win32::pipeSocketPath(pipeName.c_str());
    if (socketPath.empty()) return text + ".";
    if (error == win32::ERROR_FILENAME_EXCED_RANGE) {
        return text + ": its socket " + socketPath + " has " + std::to_string(socketPath.size()) +
               " characters, and this system takes at most " + std::to_string(win32::pipeSocketPathLimit) +
               " (a shorter XDG_RUNTIME_DIR, or TMPDIR without it, makes it shorter).";
    }
    return text + " (socket " + socketPath + ").";
}

// The copy area starts at one byte and grows to the size of the first message written.
pipeChannelC::pipeChannelC(win32::HANDLE pipe) : channelC(reinterpret_cast<std::uintptr_t>(pipe), 1) {}

pipeChannelC::~pipeChannelC() = default;

// A message arrives as many small values; reading each with a ReadFile of its own would cost a
// pass through the pipe layer per value. So reads are served from what one ReadFile brought, and a
// read larger than the look-ahead goes straight into its destination.
void pipeChannelC::readBytes(void* destination, std::uint32_t count) {
    auto* next = static_cast<char*>(destination);
    while (count > 0) {
        if (aheadBegin == aheadEnd) {
            if (count >= lookAheadBytes) {
                win32::DWORD got = 0;
                if (!readPipe(next, count, got))
                    throwLastSystemError();
                next += got;
                count -= got;
                continue;
            }
            fillLookAhead();
        }
        const std::uint32_t take = std::min(count, aheadEnd - aheadBegin);
        std::memcpy(next, lookAhead.data() + aheadBegin, take);
        aheadBegin += take;
        next += take;
        count -= take;
    }
}

bool pipeChannelC::readPipe(void* into, std::uint32_t max, win32::DWORD& got) {
    if (!deadline())
        return win32::ReadFile(pipe(), into, max, &got, nullptr);
    // Each read is given what is left of the one deadline, so bytes that trickle in do not extend it.
    if (win32::ReadFileWithin(pipe(), into, max, &got, waitAllowance()))
        return true;
    if (win32::GetLastError() == win32::ERROR_TIMEOUT)
        throw failure::timedOutC();
    return false;
}

// Waits for at least one byte; raises the system's text when the pipe fails.
void pipeChannelC::fillLookAhead() {
    if (lookAhead.empty())
        lookAhead.resize(lookAheadBytes);
    win32::DWORD got = 0;
    if (!readPipe(lookAhead.data(), lookAheadBytes, got))
        throwLastSystemError();
    aheadBegin = 0;
    aheadEnd = got;
}

std::uint32_t pipeChannelC::readSome(void* destination, std::uint32_t max) {
    if (max == 0)
        return 0;
    if (aheadBegin == aheadEnd) {
        win32::DWORD got = 0;
        if (!readPipe(destination, max, got)) {
            if (win32::GetLastError() == win32::ERROR_BROKEN_PIPE)
                return 0;
            throwLastSystemError();
        }
        return got;
    }
    const std::uint32_t take = std::min(max, aheadEnd - aheadBegin);
    std::memcpy(destination, lookAhead.data() + aheadBegin, take);
    aheadBegin += take;
    return take;
}

std::uint64_t pipeChannelC::coLocationKey(bool) const {
    win32::ULONG simulator = 0, host = 0;
    if (win32::GetNamedPipeClientProcessId(pipe(), &simulator) == FALSE ||
        win32::GetNamedPipeServerProcessId(pipe(), &host) == FALSE)
        return 0;
    return vindar::coLocationKey(simulator, host);
}

void pipeChannelC::flush() {
    fixPieceAddresses();
    // One write per message: the reader then wakes once for all of it. A message of many pieces is
    // gathered into one block first, unless it is so large that the copy would cost more than the
    // extra writes (it then spans many turns of the pipe's buffer anyway).
    std::size_t total = 0;
    for (const writePiece& piece : pieces)
        total += piece.len;
    const bool gather = pieces.size() > 1 && total <= gatherLimit;
    if (gather) {
        gathered.resize(total);
        char* next = gathered.data();
        for (const writePiece& piece : pieces) {
            if (piece.len > 0)
                std::memcpy(next, piece.buf, piece.len);
            next += piece.len;
        }
        writeAll(gathered.data(), total);
    } else {
        for (const writePiece& piece : pieces)
            writeAll(piece.buf, piece.len);
    }
    // The result does not matter, but for a time-out: a peer that left shows on the next read.
    // Under a deadline the wait for the peer to read it all is bounded too, since a peer that has
    // stopped (a host held in a debugger, say) would hold the flush for good.
    if (!deadline()) {
        win32::FlushFileBuffers(pipe());
    } else if (!win32::FlushFileBuffersWithin(pipe(), waitAllowance()) &&
               win32::GetLastError() == win32::ERROR_TIMEOUT) {
        resetWrite();
        throw failure::timedOutC();
    }
    resetWrite();
}

void pipeChannelC::writeAll(const char* next, std::size_t left) {
    while (left > 0) {
        const win32::DWORD part = static_cast<win32::DWORD>(std::min<std::size_t>(left, 0x40000000));
        win32::DWORD put = 0;
        const bool written = deadline() ? win32::WriteFileWithin(pipe(), next, part, &put, waitAllowance())
                                        : win32::WriteFile(pipe(), next, part, &put, nullptr);
        if (!written) {
            // resetWrite leaves the thread's last error as the failed write set it.
            const bool timedOut = win32::GetLastError() == win32::ERROR_TIMEOUT;
            resetWrite();
            if (timedOut)
                throw failure::timedOutC();
            throwLastSystemError();
        }
        next += put;
        left -= put;
    }
}

}  // namespace vindar
