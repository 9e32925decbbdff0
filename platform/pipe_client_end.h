// The client end of a named pipe: the socket a CreateFileA connected, once the server took it.
#pragma once

#include "platform/pipe_end.h"

namespace win32 {

class pipeClientEndC : public pipeEndC {
public:
    // Takes ownership of fd.
    explicit pipeClientEndC(int fd) : socket(std::make_shared<const pipeSocketC>(fd)) {}

    pipeSocketP connection(std::uint64_t& disconnects) override {
        disconnects = 0;
        return socket;
    }

    DWORD cutByUs(std::uint64_t) override { return closed.load() ? ERROR_OPERATION_ABORTED : 0; }

    void close() override {
        closed.store(true);
        socket->shutDown();
    }

private:
    const pipeSocketP socket;
    std::atomic<bool> closed{false};
};

}  // namespace win32
