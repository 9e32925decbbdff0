// processC: a program the tests start (zelmar, iverilog, vvp, a shell), with every wait on it bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vindar::test {

// The one way tests start a process: pipes on its standard input, output and error, the test's own
// environment (so it finds vindar.zex through ZELMAR_PATH and the pipe directory through
// XDG_RUNTIME_DIR) with the settings given in place of the variables they name, and a directory to
// run in. A test program may start itself again this way, as a helper that a setting tells apart. Standard error arrives merged into out() in the order
// the program wrote, or apart in err(). A program still running when a wait's time is up, or when
// the object goes, is killed, so a hang fails the test instead of holding CI.
class processC {
public:
    enum class errorsE { merged, apart };

    // argv[0] is looked up on PATH unless it names a path. settings: "NAME=value" each.
    explicit processC(const std::vector<std::string>& argv, const std::string& directory = ".",
                      errorsE errors = errorsE::merged, const std::vector<std::string>& settings = {});
    ~processC();
    processC(const processC&) = delete;
    processC& operator=(const processC&) = delete;

    // Fails (std::runtime_error) when the program's input is closed or it no longer reads it.
    void write(const std::string& text);
    // The program then reads the end of its input.
    void closeInput();
    // Reads until the output holds marker at or after position from; false when the output ended or
    // the time ran out first.
    bool readUntil(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return readUntil(marker, 0, timeout);
    }
    bool readUntil(const std::string& marker, std::size_t from,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads the output to its end and waits for the exit: the exit code (128 + signal when one ended
    // it), or nullopt when the program was still running at the time limit and had to be killed.
    std::optional<int> finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void signal(int number);
    // The next line of output not answered yet, without its newline; "" when none came in time.
    std::string nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Stops the program (SIGSTOP) and returns once every one of its threads has stopped, which a
    // signal alone does not promise; false when that was not seen in time.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Kills the program and waits for its end.
    void kill();

    const std::string& out() const { return outText; }
    const std::string& err() const { return errText; }

private:
    // One poll and read of what is there; false once both outputs have ended or the time is up.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    std::optional<int> exitCode;
    std::size_t linesRead = 0;  // where nextLine goes on in out()
    int input = -1, output = -1, errors = -1;
    std::string outText, errText;
};

// Whether a program is there and works: it starts, and exits with status 0 within the bound, given
// argv and no input. For the tests that need a tool the machine may lack (a simulator), to skip.
bool programRuns(const std::vector<std::string>& argv,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vindar::test
