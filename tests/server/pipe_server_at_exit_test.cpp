// pipe_server_at_exit_test.cpp: pipeServerC at exit, with its simulator waiting for a call Zelmar cannot run.
#include "server/pipe_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "client/pipe_connect.h"
#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "support/private_runtime_dir.h"
#include "support/socket_pair.h"

namespace {

using namespace std::chrono_literals;

// The server class itself on a real host thread: the host thread is held, so a call that the simulator
// asks for waits in the manager's queue, and the serving thread waits with it.
TEST(PipeServerAtExit, ASimulatorWaitingForACallIsLetGoAndTheThreadEnds) {
    vindar::test::privateRuntimeDirC pipes;
    zelmar::hostC host;
    host.defineFunction("f", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        for (int i = 0; i < nlhs; ++i) plhs[i] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    // Holds the host thread, without serving callbacks, until the test lets it go.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    host.defineFunction("hold", [&](int, zxArray*[], int, const zxArray*[]) {
        entered.set_value();
        released.wait();
    });
    vindar::zThreadMgrC manager;
    vindar::pipeServerC server("E505F434-F023-42a6-B06D-DEFD08434C67", false);
    server.start();
    auto sim = tresso::connectPipe(tresso::vindarPipeName, 10s);
    ASSERT_TRUE(vindar::test::waitUntil([&] { return server.connectionCount() == 1; }));

    auto holding = std::async(std::launch::async, [&] { return host.run("hold();"); });
    // However the test ends, the host thread is let go before anything waits for it.
    struct releaseAtEnd {
        std::promise<void>& release;
        ~releaseAtEnd() {
            try {
                release.set_value();
            } catch (const std::future_error&) {
            }
        }
    } letGo{release};
    entered.get_future().wait();
    sim->registerFunction(1, "f", -9, {}, {});
    sim->call(1, 0);
    sim->flush();
    ASSERT_TRUE(vindar::test::waitUntil([] { return vindar::zThreadMgrC::queuedJobs() == 1; }));

    // Zelmar's thread cannot run the call, and the serving thread waits for it: the stop at exit
    // ends the manager itself, which lets the call go, and the thread with it.
    try {
        server.shutdownAtExit();
    } catch (const std::string& text) {
        FAIL() << "the stop at exit gave up: " << text;
    }
    EXPECT_EQ(holding.wait_for(0s), std::future_status::timeout) << "the stop waited for the host";
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(sim->readUntilClosed(10s).has_value());
}

}  // namespace
