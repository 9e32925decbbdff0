// zelmarProcessC: the zelmar program run as a process of its own, for behaviour between processes.
#include "support/zelmar_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace vindar::test {

namespace {

using clockT = std::chrono::steady_clock;

}  // namespace

zelmarProcessC::zelmarProcessC(std::vector<std::string> arguments) {
    const std::string program = std::string(VINDAR_BIN_DIR) + "/zelmar";
    int in[2], outPipe[2], errPipe[2];
    if (pipe(in) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {in[0], in[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    input = in[1];
    output = outPipe[0];
    errors = errPipe[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
}

zelmarProcessC::~zelmarProcessC() {
    if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {input, output, errors})
        if (fd >= 0) close(fd);
}

void zelmarProcessC::command(const std::string& line) {
    const std::string text = line + "\n";
    if (input < 0 || write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot send to zelmar");
}

void zelmarProcessC::drain(int& fd, std::string& into) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
    } else {
        close(fd);
        fd = -1;
    }
}

bool zelmarProcessC::readUntil(const std::string& marker, std::size_t from, std::chrono::milliseconds timeout) {
    const auto deadline = clockT::now() + timeout;
    while (out.find(marker, from) == std::string::npos) {
        if (output < 0 && errors < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clockT::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        if (output >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(output, out);
        if (errors >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(errors, err);
    }
    return true;
}

int zelmarProcessC::finish(std::chrono::milliseconds timeout) {
    if (input >= 0) {
        close(input);
        input = -1;
    }
    readUntil("\x01never\x01", 0, timeout);
    const auto deadline = clockT::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clockT::now() > deadline) return -1;
        usleep(1000);
    }
    reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vindar::test
