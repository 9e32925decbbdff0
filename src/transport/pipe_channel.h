// pipeChannelC: the channel over a named pipe, for a simulator on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "transport/channel.h"

namespace vindar {

// Why a pipe could not be made or opened, from the last error, for the one line a user reads: the
// system's text without its line end, and where this system keeps the pipe (its socket); for a name
// too long, how long the path is and how long it may be.
std::string pipeFailureText(const std::string& pipeName);

// Blocking ReadFile (bounded by the read deadline when there is one) and WriteFile on the pipe
// handle and no handshake: both ends share the machine, so they share byte order too. Reads take
// what has arrived into a look-ahead and serve the values from there; a message goes out in one write, and its flush returns once the peer has read the
// whole of it, so the two ends move in step.
//
// Threads: like every channel, used by the one thread that serves the connection.
class pipeChannelC : public channelC {
public:
    // pipe: a connected pipe handle, either end. The channel neither closes nor disconnects it; the
    // thread that connected it does.
    explicit pipeChannelC(win32::HANDLE pipe);
    ~pipeChannelC() override;

    // Raises the system's text of the error when the pipe fails, for example a broken pipe when the
    // peer has closed its end.
    void readBytes(void* destination, std::uint32_t count) override;
    // What one ReadFile brings, at least one byte; 0 once the peer has closed its end (a broken pipe is
    // how a pipe ends in order), any other failure raises the system's text.
    std::uint32_t readSome(void* destination, std::uint32_t max) override;
    // The pieces gathered into one write (up to gatherLimit bytes; a larger message goes piece by
    // piece), then one wait for the peer to read it all. A failed write raises the system's text;
    // the pieces are discarded either way. Under a read deadline the writes and the wait end at it
    // too, with failure::timedOutC.
    void flush() override;
    // The two processes.
    std::uint64_t coLocationKey(bool hostEnd) const override;

    static constexpr std::size_t gatherLimit = 1 << 20;
    static constexpr std::uint32_t lookAheadBytes = 16384;

private:
    win32::HANDLE pipe() const { return reinterpret_cast<win32::HANDLE>(handle); }
    void writeAll(const char* bytes, std::size_t count);
    void fillLookAhead();
    // One ReadFile, or with a read deadline one that waits no longer than the time left to it: false
    // with the last error set when the pipe fails; raises failure::timedOutC when the time ran out.
    bool readPipe(void* into, std::uint32_t max, win32::DWORD& got);

    // Bytes read from the pipe and not yet taken: [aheadBegin, aheadEnd) of lookAhead, which is
    // allocated at the first small read.
    std::vector<char> lookAhead;
    std::uint32_t aheadBegin = 0;
    std::uint32_t aheadEnd = 0;

    // Where a message of several pieces is gathered; it keeps the size of the largest one so far.
    std::vector<char> gathered;
};

}  // namespace vindar
