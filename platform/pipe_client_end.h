// The client end of a named pipe: the link a CreateFileA connected, once the server took it.
#pragma once

#include "platform/pipe_end.h"

namespace win32 {

class pipeClientEndC : public pipeEndC {
public:
    explicit pipeClientEndC(pipeLinkP link) : link(std::move(link)) {}

    pipeLinkP connection(std::uint64_t& disconnects) override {
        disconnects = 0;
        return link;
    }

    DWORD cutByUs(std::uint64_t) override { return closed.load() ? ERROR_OPERATION_ABORTED : 0; }

    void close() override {
        closed.store(true);
        link->shutDown();
    }

private:
    const pipeLinkP link;
    std::atomic<bool> closed{false};
};

}  // namespace win32
