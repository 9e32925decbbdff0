// childProcessC: a program the tests start (iverilog, vvp, zelmar), with every wait on it bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vindar::test {

// Standard output and error arrive merged, in the order the program wrote them. A program still
// running when its time is up is killed, so a hang fails the test instead of holding CI.
class childProcessC {
public:
    childProcessC(const std::vector<std::string>& argv, const std::string& directory = ".") {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        for (int fd : {out[0], out[1], in[0], in[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        const int failed = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        output = out[0];
        input = in[1];
        if (failed != 0) {
            pid = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~childProcessC() {
        if (pid > 0 && !exitCode) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {output, input})
            if (fd >= 0)
                close(fd);
    }
    childProcessC(const childProcessC&) = delete;
    childProcessC& operator=(const childProcessC&) = delete;

    void write(const std::string& text) {
        if (::write(input, text.data(), text.size()) != ssize_t(text.size()))
            throw std::runtime_error("write to child");
    }

    // Reads until the output holds marker; false when the output ended or the time ran out first.
    bool readUntil(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text.find(marker) == std::string::npos) {
            if (output < 0 || !readSome(deadline))
                return false;
        }
        return true;
    }

    // Waits for the end: the exit code (128 + signal when killed by one), or nullopt when the program
    // was still running at the time limit and had to be killed.
    std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output >= 0 && readSome(deadline)) {
        }
        while (!exitCode) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                exitCode = -1;
                return std::nullopt;
            }
            poll(nullptr, 0, 10);  // the output has ended; the exit follows within moments
        }
        return *exitCode;
    }

    void signal(int number) { kill(pid, number); }
    const std::string& out() const { return text; }

private:
    // One read of what is there; false at the end of the output or of the time.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = read(output, buffer, sizeof buffer);
        if (n <= 0) {
            close(output);
            output = -1;
            return false;
        }
        text.append(buffer, std::size_t(n));
        return true;
    }

    pid_t pid = -1;
    int output = -1;
    int input = -1;
    std::string text;
    std::optional<int> exitCode;
};

}  // namespace vindar::test
