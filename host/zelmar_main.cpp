// zelmar_main.cpp: the command-line host: zelmar [--path DIR]... [-e COMMAND]... [SCRIPT]
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/embedding.h"

namespace {

std::atomic<int> endingSignal{0};
int wakePipe[2] = {-1, -1};

const char* usage =
    "usage: zelmar [--path DIR]... [-e COMMAND]... [SCRIPT]\n"
    "  Runs each COMMAND, then the lines of SCRIPT, then the commands read from standard input\n"
    "  until its end or exit. Modules NAME.zex are looked up in the current directory, each\n"
    "  --path DIR, each directory of ZELMAR_PATH, then beside the program. The exit status is 1\n"
    "  when any command failed or SCRIPT could not be read, unless exit(N) gives one.\n"
    "  --help: this text; --version: the version.\n";

// SIGINT and SIGTERM are taken by this thread alone (every other thread blocks them), so that the
// host is ended from a normal thread: a stop request, which ends every pause and busy at whatever
// depth they run (a function inside a call that sits in one traps its failure and returns; a mere
// interrupt would be spent on it, and the command around it would wait on), then the orderly way
// out. A second signal while that is under way ends the process at once.
void signalThread(zelmar::hostC* host, sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) return;  // main is done
        if (endingSignal.exchange(sig) != 0) _exit(128 + sig);
        host->requestStop();
        char byte = 1;
        ssize_t ignored = write(wakePipe[1], &byte, 1);
        (void)ignored;
    }
}

bool shouldEnd(const zelmar::hostC& host) { return host.exitRequested() || endingSignal.load() != 0; }

// Reads standard input line by line while watching the wake pipe, so that a signal ends the wait.
class inputC {
public:
    // False at end of input or when woken.
    bool line(std::string& out) {
        for (;;) {
            auto nl = buffer.find('\n');
            if (nl != std::string::npos) {
                out = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return true;
            }
            if (eof) {
                if (buffer.empty()) return false;
                out = std::exchange(buffer, {});
                return true;
            }
            pollfd fds[2] = {{0, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents) return false;
            char chunk[4096];
            ssize_t n = read(0, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                eof = true;
            } else {
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

private:
    std::string buffer;
    bool eof = false;
};

}  // namespace

int main(int argc, char** argv) {
    zelmar::hostOptionsC options;
    options.echo = true;
    std::vector<std::string> commands;
    std::string script;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if ((arg == "--path" || arg == "-e") && i + 1 < argc) {
            (arg == "-e" ? commands : options.path).push_back(argv[++i]);
        } else if (arg.rfind("--path=", 0) == 0) {
            options.path.push_back(arg.substr(7));
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("zelmar (Vindar) %s\n", VINDAR_VERSION);
            return 0;
        } else if (arg == "--path" || arg == "-e") {
            std::fprintf(stderr, "zelmar: %s needs an argument\n%s", arg.c_str(), usage);
            return 2;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zelmar: unknown option '%s'\n%s", arg.c_str(), usage);
            return 2;
        } else if (script.empty()) {
            script = arg;
        } else {
            std::fprintf(stderr, "zelmar: only one script may be given ('%s' and '%s')\n%s", script.c_str(),
                         arg.c_str(), usage);
            return 2;
        }
    }

    if (pipe(wakePipe) != 0) {
        std::perror("zelmar: pipe");
        return 1;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts, so every thread inherits it

    int status = 0;
    {
        zelmar::hostC host(options);
        std::thread signals(signalThread, &host, set);

        // Any failed command, wherever it came from, makes the session fail: a script or CI that
        // runs zelmar must see it in the exit status, not only in the text.
        bool failed = false;
        for (const auto& command : commands) {
            if (shouldEnd(host)) break;
            if (!host.run(command).ok) failed = true;
        }
        if (!script.empty() && !shouldEnd(host)) {
            std::ifstream file(script);
            if (!file) {
                std::fprintf(stderr, "Error: Cannot open the script '%s': %s\n", script.c_str(), std::strerror(errno));
                failed = true;
            }
            std::string line;
            // A script stops at its first failing line, as scripts do; the session goes on.
            while (!shouldEnd(host) && std::getline(file, line)) {
                if (!host.run(line).ok) {
                    failed = true;
                    break;
                }
            }
            // Opening a directory succeeds; reading it does not.
            if (file.bad()) {
                std::fprintf(stderr, "Error: Cannot read the script '%s'.\n", script.c_str());
                failed = true;
            }
        }
        bool interactive = isatty(0);
        inputC input;
        std::string line;
        while (!shouldEnd(host)) {
            if (interactive) {
                std::fputs(">> ", stdout);
                std::fflush(stdout);
            }
            if (!input.line(line)) break;
            // Typed commands count too, at a terminal as well: the rule does not depend on where
            // the input comes from, and exit(0) ends a session that should pass regardless.
            if (!host.run(line).ok) failed = true;
        }
        if (interactive && !shouldEnd(host)) std::fputs("\n", stdout);

        host.stop();  // the modules' at-exit functions run here
        if (endingSignal.load() != 0) {
            status = 128 + endingSignal.load();
        } else if (host.exitStatusGiven()) {
            status = host.exitStatus();
        } else {
            status = failed ? 1 : 0;
        }
        pthread_kill(signals.native_handle(), SIGUSR1);
        signals.join();
    }
    std::fflush(stdout);
    return status;
}
