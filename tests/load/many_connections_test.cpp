// many_connections_test.cpp: 64 simulators calling at once, each checking that its replies are its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock2.h"
#include "support/plus_one.h"
#include "support/vindar_host.h"

namespace {

using vindar::test::plusOneClientC;

// Every call carries a value no other call carries (connection, call number), and plusone answers
// it plus one with the next time of that very call: a reply crossed to another connection, or one
// answered twice or lost, shows as a wrong value or a wrong time at once.
TEST(ManyConnections, SixtyFourConnectionsOfAThousandCallsEachGetOnlyTheirOwnReplies) {
    win32::WSADATA data;
    win32::WSAStartup(win32::MAKEWORD(2, 2), &data);
    vindar::test::vindarHostC vindar;
    vindar::test::definePlusOne(vindar.host);
    vindar.startSocketServer();

    constexpr int connections = 64;
    constexpr int calls = 1000;
    std::vector<std::unique_ptr<plusOneClientC>> sims;
    for (int c = 0; c < connections; ++c) sims.push_back(std::make_unique<plusOneClientC>(vindar.connect()));
    std::vector<std::string> failures(connections);
    std::vector<int> done(connections, 0);
    // One bound for the whole run instead of a bounded read per call: past it every client is closed,
    // which ends each blocked read with a failure.
    std::mutex lock;
    std::condition_variable finished;
    int running = connections;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!finished.wait_for(hold, std::chrono::seconds(100), [&] { return running == 0; })) {
            ADD_FAILURE() << "the calls did not end in time";
            for (auto& sim : sims) sim->client->close();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < calls && failures[c].empty(); ++i) {
                failures[c] = sims[c]->call(c * 100000 + i, static_cast<std::int64_t>(c) * 1000000 + i,
                                            std::chrono::milliseconds(0));
                if (failures[c].empty()) ++done[c];
            }
            std::lock_guard<std::mutex> hold(lock);
            if (--running == 0) finished.notify_all();
        });
    }
    for (auto& t : threads) t.join();
    watchdog.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int total = 0;
    for (int c = 0; c < connections; ++c) {
        EXPECT_EQ(failures[c], "") << "connection " << c << " after " << done[c] << " calls";
        total += done[c];
    }
    EXPECT_EQ(total, connections * calls);
    std::printf("%d calls on %d connections in %.2f s\n", total, connections, seconds);
    EXPECT_TRUE(vindar.waitConnections(connections));
}

}  // namespace
