// block_pool_test.cpp: the host's pool of recycled pieces hands a piece back out for its own size
// class, on the thread that gave it back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <utility>

#include "host/block_pool.h"

namespace {

using zelmar::blockPoolC;

// The general allocator hands a chunk just freed straight out again, so a piece that went to it
// instead of the pool's list would look recycled too. Something else takes that chunk first: what
// the pool then gives is its own. The decoy goes through a volatile, or the compiler drops the
// malloc and its free as unused.
void* volatile decoyHeld = nullptr;
void* takeAfterADecoy(std::size_t bytes, void*& decoy) {
    decoyHeld = std::malloc(bytes);
    decoy = decoyHeld;
    return blockPoolC::take(bytes);
}

// Each case runs on a thread of its own, so that it starts from lists the thread has never kept
// anything in: the first piece a thread keeps takes the path that arranges for its lists to go back
// when it ends.
template <typename F>
void onFreshThread(F body) {
    std::thread thread(body);
    thread.join();
}

TEST(BlockPool, APieceGivenBackIsTakenAgainForSizesOfItsClassOnly) {
#ifdef ZELMAR_POOL_OFF
    GTEST_SKIP() << "the pool is off under AddressSanitizer";
#endif
    onFreshThread([] {
        void* piece = blockPoolC::take(100);
        blockPoolC::give(piece, 100);
        void* decoy = nullptr;
        void* again = takeAfterADecoy(128, decoy);  // the same class: 65 to 128 bytes
        EXPECT_EQ(again, piece);
        std::free(decoy);
        blockPoolC::give(again, 128);
        void* larger = blockPoolC::take(129);
        EXPECT_NE(larger, piece);
        void* smaller = blockPoolC::take(64);
        EXPECT_NE(smaller, piece);
        EXPECT_EQ(blockPoolC::take(65), piece);
        for (auto [p, bytes] : {std::pair{larger, 129}, {smaller, 64}, {piece, 65}}) blockPoolC::give(p, bytes);
    });
}

TEST(BlockPool, APieceTakenOnOneThreadIsKeptByTheThreadThatGivesItBack) {
#ifdef ZELMAR_POOL_OFF
    GTEST_SKIP() << "the pool is off under AddressSanitizer";
#endif
    void* piece = nullptr;
    onFreshThread([&] { piece = blockPoolC::take(200); });
    onFreshThread([&] {
        blockPoolC::give(piece, 200);
        void* decoy = nullptr;
        void* again = takeAfterADecoy(256, decoy);
        EXPECT_EQ(again, piece);
        std::free(decoy);
        blockPoolC::give(again, 256);
    });
}

}  // namespace
