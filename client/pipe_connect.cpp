// The client's connection over the named pipe of a Vindar server on the same machine.
#include "client/pipe_connect.h"

#include <thread>

#include "platform/named_pipes.h"
#include "transport/pipe_channel.h"
#include "transport/socket_wrappers.h"

namespace tresso {

std::unique_ptr<serverConnectionC> connectPipe(const std::string& pipeName, std::chrono::milliseconds wait) {
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    win32::HANDLE pipe;
    for (;;) {
        pipe = win32::CreateFileA(pipeName.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                  win32::OPEN_EXISTING, 0, nullptr);
        if (pipe != win32::INVALID_HANDLE_VALUE)
            break;
        const win32::DWORD error = win32::GetLastError();
        const bool mayComeSoon = error == win32::ERROR_PIPE_BUSY || error == win32::ERROR_FILE_NOT_FOUND;
        if (!mayComeSoon || std::chrono::steady_clock::now() >= giveUp)
            throw "Could not open pipe " + pipeName + ": " + vindar::pipeFailureText(pipeName);
        // The server takes its next client within milliseconds of the last one leaving.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::unique_ptr<vindar::pipeChannelC> channel;
    try {
        channel = std::make_unique<vindar::pipeChannelC>(pipe);
    } catch (...) {
        // The pipe is ours until the channel holds it: close it whatever failed, and pass it on.
        win32::CloseHandle(pipe);
        throw;
    }
    // A bounded reply wait ends its read by the read's own deadline; closing the handle afterwards
    // ends the connection, so the rest of a late reply is never read as the next one's.
    return std::make_unique<serverConnectionC>(std::move(channel), [pipe] { win32::CloseHandle(pipe); });
}

}  // namespace tresso
