// Sleep, and clock with its Windows meaning: wall time since the process started, in milliseconds.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/windows.h"

namespace win32 {

namespace {

long long nowMs(clockid_t which) {
    timespec t{};
    ::clock_gettime(which, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The process's start on the boot-time clock, read from /proc/self/stat (field 22, in clock ticks
// since boot), so that clock() counts from the start of the process and not from the loading of this
// module. When /proc cannot be read, the first use stands in for the start.
long long processStartBootMs() {
    long long start = -1;
    if (FILE* stat = std::fopen("/proc/self/stat", "r")) {
        char buffer[1024];
        size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
        std::fclose(stat);
        buffer[n] = '\0';
        // The command name (field 2) may hold blanks and parentheses: count fields from the last ')'.
        char* p = nullptr;
        for (char* q = buffer; *q; ++q) {
            if (*q == ')') p = q;
        }
        if (p != nullptr) {
            unsigned long long ticks = 0;
            int field = 2;
            for (char* token = p + 1; *token && field < 22;) {
                while (*token == ' ') ++token;
                ++field;
                if (field == 22) {
                    if (std::sscanf(token, "%llu", &ticks) == 1) {
                        long hz = ::sysconf(_SC_CLK_TCK);
                        if (hz > 0) start = static_cast<long long>(ticks * 1000 / hz);
                    }
                    break;
                }
                while (*token && *token != ' ') ++token;
            }
        }
    }
    return start >= 0 ? start : nowMs(CLOCK_BOOTTIME);
}

long long processStart() {
    static const long long start = processStartBootMs();
    return start;
}

[[maybe_unused]] const long long readAtLoad = processStart();

}  // namespace

clock_t clock() {
    long long elapsed = nowMs(CLOCK_BOOTTIME) - processStart();
    return static_cast<clock_t>(elapsed < 0 ? 0 : elapsed);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        ::sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) ::pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal must not cut the sleep short; go on with what is left.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace win32
