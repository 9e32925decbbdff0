// simulatorProcessC: a benchmark simulator in a child process, and the child's own side.
#include "bench/simulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "client/server_connection.h"
#include "platform/wait_policy.h"

// Runs a benchmark simulator in a child process and brings its figures back over two pipes, which
// the child sees as its standard input and output. The child warms up, writes one ready byte,
// waits for one go byte, calls for its stretch, then writes three 64-bit counts and after them its
// samples as doubles. The parent has to follow the same order: waitReady, go, result. Both ends
// run the same executable, so the numbers travel as raw memory with no conversion.
extern char** environ;

namespace vindar::bench {

namespace {

// What a child says once it is connected and warm.
constexpr char readyByte = 'R';

// Reads exactly count bytes within the time left until deadline; false when the time ran out or
// the child closed its end first.
bool readFully(int fd, void* into, std::size_t count, std::chrono::steady_clock::time_point deadline) {
    auto* at = static_cast<char*>(into);
    while (count > 0) {
        // Worked out anew on each pass, so partial reads and signals cannot stretch the deadline.
        // The cast cuts to whole milliseconds: with 0.9 ms left the time counts as run out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::read(fd, at, count);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 bytes is the end of the pipe: every writing end is closed, and no more can
        // come.
        if (got <= 0) return false;
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Carries on after a short write until all count bytes are out. There is no deadline here: a full
// pipe blocks the writer until the other end reads.
bool writeFully(int fd, const void* from, std::size_t count) {
    const auto* at = static_cast<const char*>(from);
    while (count > 0) {
        const ssize_t put = ::write(fd, at, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// Counts from the start of the process, so the caller takes one reading before the stretch and one
// after it.
std::uint64_t ownSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw) + static_cast<std::uint64_t>(usage.ru_nivcsw);
}

// Connecting, registering and warming up take well under this; so does sending the results.
constexpr std::chrono::seconds startBound{30};

}  // namespace

// Returns as soon as the child is started, not when it is connected; waitReady tells that.
simulatorProcessC::simulatorProcessC(std::uint16_t port, const callShapeC& shape, const std::string& function,
                                     std::size_t warmup, std::chrono::milliseconds stretch,
                                     std::chrono::microseconds compute)
    : stretch(stretch) {
    int down[2], up[2];
    // Close-on-exec keeps these ends out of other children. A sibling that held a writing end
    // would hide the end of file by which a dead child is noticed.
    if (::pipe2(down, O_CLOEXEC) != 0) throw std::string("simulator process: no pipe");
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        throw std::string("simulator process: no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies at 0 and 1 do not carry close-on-exec, so they alone survive into the new
    // program.
    posix_spawn_file_actions_adddup2(&actions, down[0], 0);
    posix_spawn_file_actions_adddup2(&actions, up[1], 1);
    // The first two words are the program name and the flag; the seven after them must keep the
    // order in which runSimulatorProcess reads them.
    std::vector<std::string> words = {"call_bench",
                                      "--simulator-process",
                                      std::to_string(port),
                                      std::to_string(shape.ports),
                                      std::to_string(shape.width),
                                      function,
                                      std::to_string(warmup),
                                      std::to_string(stretch.count()),
                                      std::to_string(compute.count())};
    std::vector<char*> argv;
    // The pointers lead into words, which must neither change nor go away before the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn answers the error number itself, which is why strerror gets failed and not
    // errno.
    const int failed = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(down[0]);
    ::close(up[1]);
    toChild = down[1];
    fromChild = up[0];
    if (failed != 0) {
        pid = -1;
        throw std::string("simulator process: could not start: ") + std::strerror(failed);
    }
}

simulatorProcessC::~simulatorProcessC() {
    // Closing this end first gives a child that still waits for its go an end of file.
    if (toChild >= 0) ::close(toChild);
    if (fromChild >= 0) ::close(fromChild);
    if (pid > 0) {
        // A child that has answered ends by itself; one that has not is ended here.
        int status = 0;
        // 0 means that the child still runs. The waitpid after the kill collects it, so that no
        // zombie stays behind.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
}

// A child that dies while starting closes its pipe, which ends this wait before the 30 s are over.
void simulatorProcessC::waitReady() {
    char byte = 0;
    if (!readFully(fromChild, &byte, 1, std::chrono::steady_clock::now() + startBound) || byte != readyByte)
        throw std::string("simulator process: not ready in time (see its error output)");
}

// Apart from waitReady, so that a caller can wait for several children and then start them close
// together.
void simulatorProcessC::go() {
    const char byte = 'G';
    if (!writeFully(toChild, &byte, 1)) throw std::string("simulator process: gone before its start");
}

simulatorRunC simulatorProcessC::result() {
    // One deadline covers counts and samples together: a stretch of 2 s allows 32 s from here.
    const auto deadline = std::chrono::steady_clock::now() + stretch + startBound;
    std::uint64_t head[3] = {0, 0, 0};  // calls, nanoseconds of the stretch, switches
    if (!readFully(fromChild, head, sizeof head, deadline))
        throw std::string("simulator process: no figures in time (see its error output)");
    // A stretch of seconds makes at most some millions of calls; more is a broken child.
    if (head[0] > (std::uint64_t{1} << 26)) throw std::string("simulator process: an impossible number of calls");
    // The count sizes this buffer, so it is checked first; at the limit of 2^26 samples it takes
    // 512 MiB.
    std::vector<double> samples(static_cast<std::size_t>(head[0]));
    if (!samples.empty() && !readFully(fromChild, samples.data(), samples.size() * sizeof(double), deadline))
        throw std::string("simulator process: its figures broke off");
    simulatorRunC run;
    run.calls.reserve(samples.size());
    for (double ns : samples) run.calls.add(ns);
    run.seconds = static_cast<double>(head[1]) * 1e-9;
    run.switches = head[2];
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child is collected and its pid may be given out again, so the destructor must not wait
    // for it or kill it. This comes before the status check so that it also holds when that
    // throws.
    pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::string("simulator process: ended in failure");
    return run;
}

// Answers 2 for wrong words, 1 when the run or a pipe fails, and 0 once all figures are written.
// Standard output carries the raw figures, so messages go to standard error only.
int runSimulatorProcess(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "call_bench --simulator-process: port ports width function warm-up stretch-ms compute-us\n";
        return 2;
    }
    // Each number whole and within its bounds, or the word is named.
    long long number[7] = {};
    // The entry for word 3 is a filler: that word is the function's name, and the loop below
    // passes over it.
    const long long bounds[7][2] = {{1, 65535}, {1, benchSimulatorC::maxPorts}, {1, 1 << 24}, {0, 0}, {0, 1 << 20},
                                    {1, 600000}, {0, 1000000}};
    for (int k : {0, 1, 2, 4, 5, 6}) {
        char* end = nullptr;
        errno = 0;
        number[k] = std::strtoll(argv[k], &end, 10);
        // "12x" fails because end stops at the x, an empty word because end never moves, and a
        // number too large for long long through errno.
        if (errno != 0 || end == argv[k] || *end != '\0' || number[k] < bounds[k][0] || number[k] > bounds[k][1]) {
            std::cerr << "call_bench --simulator-process: '" << argv[k] << "' is not a number from " << bounds[k][0]
                      << " to " << bounds[k][1] << "\n";
            return 2;
        }
    }
    if (const char* wait = std::getenv(simulatorWaitVariable)) {
        vindar::waitModeE mode;
        // A word that parseWaitMode refuses leaves the wait mode as it was.
        if (vindar::parseWaitMode(wait, mode)) vindar::setWaitMode(mode);
    }
    try {
        const auto port = static_cast<std::uint16_t>(number[0]);
        // The shape's other fields keep their defaults, so replies are checked as inverted and the
        // named function has to invert.
        const callShapeC shape{static_cast<int>(number[1]), static_cast<int>(number[2])};
        const std::string function = argv[3];
        const auto warmup = static_cast<std::size_t>(number[4]);
        const long long stretchMs = number[5];
        benchSimulatorC sim(tresso::serverConnectionC::connect("127.0.0.1", port), shape, function);
        // The warm-up is an ordinary run whose figures are dropped; it stops after its calls or
        // after about a second.
        sim.run({warmup, std::chrono::milliseconds(1000), 0});
        if (!writeFully(1, &readyByte, 1)) return 1;
        char go = 0;
        // When the parent goes away instead of sending the go, the read meets the end of the pipe
        // and the child ends.
        if (!readFully(0, &go, 1, std::chrono::steady_clock::now() + startBound)) return 1;
        // Read after the go, so that the wait for it is not counted.
        const std::uint64_t switchesBefore = ownSwitches();
        const auto t0 = std::chrono::steady_clock::now();
        // The count is the most that result accepts, which leaves the time to end the run.
        const latencyStatsC calls = sim.run({std::size_t{1} << 26, std::chrono::milliseconds(stretchMs), 0},
                                            std::chrono::microseconds(0), std::chrono::microseconds(number[6]));
        const auto t1 = std::chrono::steady_clock::now();
        // The time is measured rather than taken from the stretch, since the last call may end
        // after it. The figures are settled before the first write, so sending them is not
        // counted.
        const std::uint64_t head[3] = {calls.count(),
                                       static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()),
                                       ownSwitches() - switchesBefore};
        if (!writeFully(1, head, sizeof head)) return 1;
        if (!calls.values().empty() && !writeFully(1, calls.values().data(), calls.values().size() * sizeof(double)))
            return 1;
        return 0;
    } catch (const std::string& text) {
        std::cerr << "call_bench --simulator-process: " << text << "\n";
    } catch (const std::exception& e) {
        std::cerr << "call_bench --simulator-process: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace vindar::bench
