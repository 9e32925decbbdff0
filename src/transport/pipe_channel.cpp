// pipeChannelC: the channel over a named pipe, for a simulator on the same machine.
#include "transport/pipe_channel.h"

#include "platform/named_pipes.h"
#include "transport/socket_wrappers.h"
#include "transport/thread_wrappers.h"

namespace vindar {

// The copy area starts at one byte and grows to the size of the first message written.
pipeChannelC::pipeChannelC(win32::HANDLE pipe) : channelC(reinterpret_cast<std::uintptr_t>(pipe), 1) {}

pipeChannelC::~pipeChannelC() = default;

void pipeChannelC::readBytes(void* destination, std::uint32_t count) {
    auto* next = static_cast<char*>(destination);
    while (count > 0) {
        win32::DWORD got = 0;
        if (!win32::ReadFile(pipe(), next, count, &got, nullptr))
            throwLastSystemError();
        next += got;
        count -= got;
    }
}

std::uint32_t pipeChannelC::readSome(void* destination, std::uint32_t max) {
    if (max == 0)
        return 0;
    win32::DWORD got = 0;
    if (!win32::ReadFile(pipe(), destination, max, &got, nullptr)) {
        if (win32::GetLastError() == win32::ERROR_BROKEN_PIPE)
            return 0;
        throwLastSystemError();
    }
    return got;
}

void pipeChannelC::flush() {
    fixPieceAddresses();
    for (const writePiece& piece : pieces) {
        const char* next = piece.buf;
        std::uint32_t left = piece.len;
        while (left > 0) {
            win32::DWORD put = 0;
            if (!win32::WriteFile(pipe(), next, left, &put, nullptr)) {
                // resetWrite leaves the thread's last error as the failed write set it.
                resetWrite();
                throwLastSystemError();
            }
            next += put;
            left -= put;
        }
    }
    // The result does not matter: a peer that left shows on the next read.
    win32::FlushFileBuffers(pipe());
    resetWrite();
    yieldCpu();
}

}  // namespace vindar
