// heldFunctionC: a Zelmar function that keeps Zelmar's thread until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/embedding.h"

namespace vindar::test {

// Defines NAME on the host. A call of it announces that it runs and then waits, on Zelmar's thread,
// until release() (or its bound of 30 s, so that a test that forgets cannot hang); it answers no
// outputs but an empty structure and no next time. Any thread may use the members.
class heldFunctionC {
public:
    heldFunctionC(zelmar::hostC& host, const std::string& name);
    ~heldFunctionC();  // releases a call still held
    heldFunctionC(const heldFunctionC&) = delete;
    heldFunctionC& operator=(const heldFunctionC&) = delete;

    // Waits until a call holds Zelmar's thread; false when none came within timeout.
    bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Lets the current call and every later one return at once.
    void release();

private:
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

}  // namespace vindar::test
