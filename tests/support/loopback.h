// Test helpers: WinSock started for a test, loopback listeners and connected pairs, bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>
#include <fstream>
#include <string>

#include "platform/winsock2.h"

namespace loopback {

// Starts WinSock for one test and stops it afterwards.
class winsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::WSADATA data;
        ASSERT_EQ(win32::WSAStartup(win32::MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { win32::WSACleanup(); }
};

inline win32::sockaddr_in address(win32::u_short port) {
    win32::sockaddr_in a{};
    a.sin_family = 2;
    a.sin_port = (win32::htons)(port);
    a.sin_addr.s_addr = (win32::htonl)(0x7f000001);
    return a;
}

inline win32::u_short portOf(win32::SOCKET s) {
    win32::sockaddr_in a{};
    int length = sizeof a;
    EXPECT_EQ(win32::getsockname(s, reinterpret_cast<win32::sockaddr*>(&a), &length), 0);
    return (win32::ntohs)(a.sin_port);
}

// A socket listening on 127.0.0.1 at a port the system picks (or the one given).
inline win32::SOCKET listener(win32::u_short port = 0) {
    win32::SOCKET s = win32::socket(2, 1, 0);
    EXPECT_NE(s, win32::INVALID_SOCKET);
    win32::sockaddr_in a = address(port);
    EXPECT_EQ(win32::bind(s, reinterpret_cast<win32::sockaddr*>(&a), sizeof a), 0) << win32::WSAGetLastError();
    EXPECT_EQ(win32::listen(s, 4), 0);
    return s;
}

inline win32::SOCKET connectTo(win32::u_short port) {
    win32::SOCKET s = win32::socket(2, 1, 0);
    EXPECT_NE(s, win32::INVALID_SOCKET);
    win32::sockaddr_in a = address(port);
    EXPECT_EQ(win32::connect(s, reinterpret_cast<win32::sockaddr*>(&a), sizeof a), 0) << win32::WSAGetLastError();
    return s;
}

struct pair {
    win32::SOCKET client;
    win32::SOCKET server;
};

// A connected pair over loopback; the listener is closed again.
inline pair connectedPair() {
    win32::SOCKET l = listener();
    pair p{};
    p.client = connectTo(portOf(l));
    p.server = win32::accept(l, nullptr, nullptr);
    EXPECT_NE(p.server, win32::INVALID_SOCKET);
    win32::closesocket(l);
    return p;
}

// Runs f on a thread of its own; check the answer with finishes(), so that a call that never returns
// fails the test instead of blocking it (the thread is left behind and ends with the process).
template <class F>
auto runBounded(F f) -> std::future<decltype(f())> {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}

template <class T>
bool finishes(std::future<T>& f, std::chrono::seconds limit = std::chrono::seconds(10)) {
    return f.wait_for(limit) == std::future_status::ready;
}

inline int currentTid() { return static_cast<int>(::syscall(SYS_gettid)); }

// Waits (at most 5 s) until the thread tid is asleep in the kernel, that is blocked in its call.
inline bool blockedInKernel(int tid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace loopback
