// arrayDisposalListC: arrays handed over from connection threads while Zelmar's thread drains.
#include "porttypes/array_disposal_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/embedding.h"
#include "zelmar.h"

namespace vindar {
namespace {

// Drain skips the lock when its flag says nothing was added. However the adds of other threads fall
// against the drains, every array must be destroyed exactly once, by a drain in Zelmar's thread: a
// flag cleared after an add it did not see would leave that array listed after the last drain.
TEST(ArrayDisposalList, ArraysAddedWhileZelmarDrainsAreEachDestroyedOnce) {
    constexpr int adders = 4;
    constexpr int perAdder = 2000;
    zelmar::hostC host;
    arrayDisposalListC list;
    std::vector<zxArray*> arrays;
    std::size_t persistentBefore = 0;
    ASSERT_TRUE(host.runOnHost([&] {
                        persistentBefore = host.persistentArrays();
                        for (int i = 0; i < adders * perAdder; ++i) {
                            zxArray* a = zxCreateDoubleMatrix(1, 1, zxREAL);
                            zexMakeArrayPersistent(a);
                            arrays.push_back(a);
                        }
                    }).ok);

    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < adders; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perAdder; ++i) {
                list.add(arrays[static_cast<std::size_t>(t * perAdder + i)]);
                added.fetch_add(1);
            }
        });
    bool timedOut = false;
    const zelmar::resultC drained = host.runOnHost([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (added.load() < adders * perAdder) {
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                break;
            }
            list.drain();
        }
        list.drain();
    });
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(drained.ok) << drained.errorText;
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(host.persistentArrays(), persistentBefore);
}

}  // namespace
}  // namespace vindar
