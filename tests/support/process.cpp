// processC: a program the tests start, with pipes on its standard streams and every wait bounded.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vindar::test {

namespace {

using clockT = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

processC::processC(const std::vector<std::string>& argv, const std::string& directory, errorsE errorsGo,
                   const std::vector<std::string>& settings) {
    // Close-on-exec, so that a process another thread starts meanwhile does not hold these pipes
    // open; the copies on the child's 0, 1 and 2 are plain descriptors.
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        (errorsGo == errorsE::apart && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorsGo == errorsE::apart ? err[1] : out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    // The settings first, then the test's own variables that no setting names.
    std::vector<std::string> variables = settings;
    std::vector<char*> environment;
    for (std::string& v : variables) environment.push_back(v.data());
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& s : settings)
            replaced = replaced || std::strncmp(*e, s.c_str(), s.find('=') + 1) == 0;
        if (!replaced) environment.push_back(*e);
    }
    environment.push_back(nullptr);
    const int failed = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    input = in[1];
    output = out[0];
    errors = err[0];
    if (failed != 0) {
        pid = -1;
        closeFd(input);
        closeFd(output);
        closeFd(errors);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

processC::~processC() {
    if (pid > 0 && !exitCode) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    closeFd(input);
    closeFd(output);
    closeFd(errors);
}

void processC::write(const std::string& text) {
    // A program that has ended already (or never reads) closed its input: the write then fails with
    // EPIPE and would raise SIGPIPE, ending the test program. The signal is held back for this thread
    // while writing and taken if it came, so that the failure is the exception below.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool written =
        input >= 0 && ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written && errno == EPIPE) {
        const timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!written) throw std::runtime_error("cannot write to the program");
}

void processC::closeInput() { closeFd(input); }

bool processC::readSome(clockT::time_point deadline) {
    if (output < 0 && errors < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clockT::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) <= 0) return true;
    int* ends[2] = {&output, &errors};
    std::string* texts[2] = {&outText, &errText};
    for (int i = 0; i < 2; ++i) {
        if (*ends[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char chunk[4096];
        const ssize_t n = read(*ends[i], chunk, sizeof chunk);
        if (n > 0) {
            texts[i]->append(chunk, static_cast<std::size_t>(n));
        } else {
            closeFd(*ends[i]);
        }
    }
    return true;
}

bool processC::readUntil(const std::string& marker, std::size_t from, std::chrono::milliseconds timeout) {
    const auto deadline = clockT::now() + timeout;
    while (outText.find(marker, from) == std::string::npos)
        if (!readSome(deadline)) return false;
    return true;
}

std::optional<int> processC::finish(std::chrono::milliseconds timeout) {
    const auto deadline = clockT::now() + timeout;
    while (readSome(deadline)) {
    }
    while (!exitCode) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (clockT::now() >= deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            exitCode = -1;
            return std::nullopt;
        }
        poll(nullptr, 0, 1);  // the output has ended; the exit follows within moments
    }
    if (*exitCode == -1) return std::nullopt;
    return *exitCode;
}

void processC::signal(int number) {
    if (pid > 0 && !exitCode) ::kill(pid, number);
}

void processC::kill() {
    signal(SIGKILL);
    finish();
}

std::string processC::nextLine(std::chrono::milliseconds timeout) {
    if (!readUntil("\n", linesRead, timeout)) return "";
    const std::size_t end = outText.find('\n', linesRead);
    std::string line = outText.substr(linesRead, end - linesRead);
    linesRead = end + 1;
    return line;
}

bool processC::stop(std::chrono::milliseconds timeout) {
    if (pid <= 0 || exitCode) return false;
    ::kill(pid, SIGSTOP);
    const auto deadline = clockT::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t seen = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (seen == pid && WIFSTOPPED(status)) return true;
        if (seen == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        if (clockT::now() >= deadline) return false;
        poll(nullptr, 0, 1);  // a stop takes effect within moments
    }
}

bool programRuns(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    try {
        processC program(argv, ".", processC::errorsE::apart);
        program.closeInput();
        return program.finish(timeout) == std::optional<int>(0);
    } catch (const std::runtime_error&) {
        return false;  // it could not be started: not installed
    }
}

}  // namespace vindar::test
