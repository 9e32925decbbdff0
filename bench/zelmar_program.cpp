// zelmarProgramC: the zelmar program in a process of its own, started and ended by the benchmark.
#include "bench/zelmar_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

// Handed to posix_spawn below, so the program inherits the benchmark's environment.
extern char** environ;

namespace vindar::bench {

zelmarProgramC::zelmarProgramC(const std::string& binDir) {
    int pipeEnds[2];
    // Close-on-exec keeps both original ends out of the started program; the copy that dup2 makes
    // as its stdout does not carry the flag and stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::string("zelmar program: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    const std::string program = binDir + "/zelmar";
    std::vector<std::string> words = {program, "--path", binDir, "-e", "vindar('socket', 0)", "-e", "pause(Inf)"};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must stay unchanged until the spawn has
    // returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // With the parent's write end closed, read reports the end of the stream once nobody holds the
    // program's stdout, and the loop below stops before its deadline.
    output = pipeEnds[0];
    if (failed != 0) {
        pid = -1;
        throw "zelmar program: could not start " + program;
    }
    // "... running on port N with ..." is the start's status line.
    const std::string marker = "running on port ";
    std::string printed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const std::size_t at = printed.find(marker);
        // Output may arrive in pieces, so the number counts only once a space follows it: "port
        // 51" with "234 with" still to come would otherwise be read as 51.
        if (at != std::string::npos && printed.find(' ', at + marker.size()) != std::string::npos) {
            tcpPort = static_cast<std::uint16_t>(std::stoul(printed.substr(at + marker.size())));
            return;
        }
        pollfd wait{output, POLLIN, 0};
        // Waits of at most 100 ms let the loop look at its deadline even when the program prints
        // nothing.
        if (::poll(&wait, 1, 100) <= 0) continue;
        char chunk[512];
        const ssize_t got = ::read(output, chunk, sizeof chunk);
        if (got <= 0) break;
        printed.append(chunk, static_cast<std::size_t>(got));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    ::close(output);
    output = -1;
    throw "zelmar program: printed no port: " + printed;
}

zelmarProgramC::~zelmarProgramC() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Closed after the wait, so the program still has a reader for its stdout while it shuts down.
    if (output >= 0) ::close(output);
}

}  // namespace vindar::bench
