// protocol_fuzzer.cpp: the protocol fuzzer's fast target, one simulator conversation per input.
//
// Each input is what a simulator sends after its handshake, the same inputs the threaded target
// (threaded_fuzzer.cpp) takes. The real connection loop and clientC::dispatch read it from memory,
// and every call request runs its job at once, in place: the whole conversation is one entry on
// Zelmar's own thread, and each job one entry inside it, as each callback run is in the server, so
// an array that a call forgets to keep dies when its job ends and its next use is caught. Without a
// connection, peer threads and a hand-off per call, an input costs microseconds, not milliseconds.
//
// What only the threaded target can find: a hand-off between the connection thread and Zelmar's, and
// a zx call that the server makes outside the job (here every line runs on Zelmar's thread).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_functions.h"
#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "porttypes/array_disposal_list.h"
#include "server/connection_loop.h"
#include "transport/channel.h"

namespace {

// A channel whose simulator is the input: reads take its bytes in order, and its end is the
// simulator closing the connection. Replies are counted and dropped.
class inputChannelC : public vindar::channelC {
public:
    inputChannelC(const std::uint8_t* data, std::size_t size) : channelC(0, 256), data(data), size(size) {}

    void readBytes(void* destination, std::uint32_t count) override {
        if (size - position < count) throw std::string("the simulator's stream ended");
        if (count > 0) std::memcpy(destination, data + position, count);
        position += count;
    }

    void flush() override {
        for (const vindar::writePiece& piece : pendingPieces()) answered += piece.len;
        resetWrite();
    }

    std::size_t answered = 0;

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

zelmar::hostC& host() {
    // Built once and never destroyed: libFuzzer ends the process from inside its own loop.
    static zelmar::hostC* h = [] {
        auto* made = new zelmar::hostC;
        vindar::fuzz::defineFuzzFunctions(*made);
        return made;
    }();
    return *h;
}

// The job runner of the conversation: it is on Zelmar's thread already, so the job runs here, as an
// entry of its own.
void runInPlace(vindar::zThreadMgrC::jobFunctionT job, void* argument, vindar::waitPlaceC*) {
    host().runOnHost([job, argument] { job(argument); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string ended = "(not a text)";
    std::size_t answered = 0;
    host().runOnHost([&] {
        inputChannelC channel(data, size);
        try {
            vindar::serveConnection(channel, false, 0, nullptr, vindar::callPolicyC::anyFunction(), runInPlace);
        } catch (const std::string& text) {
            ended = text;
        } catch (...) {
            // Every input ends its connection somehow; what must not happen is a crash or a hang.
        }
        answered = channel.answered;
        // The ended connection's kept arrays wait for a call job; destroy them now so that one
        // input's memory never shows up in the next one's.
        vindar::drainArrayDisposalList();
    });
    // For whoever tends the corpus: how far each seed got.
    if (std::getenv("VINDAR_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "%zu bytes in, %zu bytes answered, ended with: %s\n", size, answered, ended.c_str());
    return 0;
}
