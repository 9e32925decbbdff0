// embedding.h: the C++ API with which tests and tools embed a Zelmar host that runs on its own thread.
#ifndef ZELMAR_HOST_EMBEDDING_H
#define ZELMAR_HOST_EMBEDDING_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelmar.h"

#define ZELMAR_API __attribute__((visibility("default")))

namespace zelmar {

// What one command (or one runOnHost body) did. The console is captured per command: printed holds
// everything it printed in order (zexPrintf, displays, nested zexEvalString errors), warnings the
// "Warning: ..." lines it showed. When it failed, errorId and errorText hold what it raised (errorId
// empty for an error without identifier) and lasterr answers errorText from then on.
struct resultC {
    bool ok = false;
    std::string printed;
    std::string warnings;
    std::string errorId;
    std::string errorText;
    // The console exactly as the zelmar program shows it: printed text, warnings and the final
    // "Error ..." line, in the order they happened.
    std::string console;
};

// A function that the embedding program defines; called on the host thread like a module's
// zexFunction: it must fill plhs[0..nlhs-1] (plhs has room for at least one output even when nlhs is 0)
// and may raise errors with zexErrMsgIdAndTxt.
using functionT = std::function<void(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[])>;

struct hostOptionsC {
    // Also write the console as it happens: printed text and warnings to standard output, the
    // "Error ..." lines to standard error. The zelmar program sets this; tests leave it off and read the captured console.
    bool echo = false;
    // Directories searched for modules after the current directory and before ZELMAR_PATH.
    std::vector<std::string> path;
};

// One Zelmar host. The constructor starts the host thread; every zex/zx operation must run on it.
// While no command runs, the host thread serves thread callbacks (ztCallbackAdd). Only one host may
// run in a process at a time (the zex/zx API is global); a new one may start after the last stopped.
// All member functions may be called from any thread except where noted.
class ZELMAR_API hostC {
public:
    explicit hostC(hostOptionsC options = {});
    ~hostC();  // stops the host, as stop() does
    hostC(const hostC&) = delete;
    hostC& operator=(const hostC&) = delete;

    // Runs one command line through the command parser on the host thread and waits for it (one
    // command at a time; callbacks are served between them). Called on the host thread itself (from a
    // function or runOnHost body) it runs the command there at once, into a result of its own.
    resultC run(const std::string& command);

    // Runs body on the host thread as an entry: zx/zex operations work, arrays it creates that are not
    // made persistent die when it returns, and a host error raised inside comes back as a failed
    // result exactly as from run.
    resultC runOnHost(std::function<void()> body);

    // Defines (or redefines) a function that commands and zexCallZelmar find by name, after the
    // built-ins and before modules. Allowed before and while the host runs.
    void defineFunction(const std::string& name, functionT function);

    // Adds a directory to the module search path (after the ones given before).
    void addPath(const std::string& dir);

    // Accounting: arrays alive now, and those of them made persistent.
    std::size_t liveArrays() const;
    std::size_t persistentArrays() const;

    // Every feature(...) call and every zexEvalString command so far, in order. A feature call is
    // recorded as its canonical text, e.g. "feature('ThreadServiceRequest', 2)".
    std::vector<std::string> featureCalls() const;
    std::vector<std::string> evalStrings() const;

    // True once the exit command ran; exitStatus() is its argument (0 without one), and
    // exitStatusGiven() says whether it had one.
    bool exitRequested() const;
    int exitStatus() const;
    bool exitStatusGiven() const;

    // Ends the running pause or busy at once (it fails with "Operation terminated by user."), or when
    // none runs, the next one to start. Safe to call from any thread, not from a signal handler.
    void interrupt();

    // Ends a running pause or busy, lets the running command finish, runs each loaded module's at-exit
    // function once on the host thread, unloads the modules that are not locked and ends the host
    // thread. Commands handed over but not begun fail. Further calls do nothing.
    void stop();
    // As stop, without waiting: every pause and busy ends now and from then on, however deeply
    // nested (one inside a thread callback that trapped the first failure as well), so the running
    // command returns and the host thread stops. Any thread; stop() then waits for the end. Waits
    // that end this way fail as an interrupted one does, but the console shows no error for the
    // command they end: the stop was asked for.
    void requestStop();
    bool running() const;

    // Host thread only (inside a function or runOnHost body): the value of a workspace variable set by
    // a command ("x = ..."), or NULL. The array stays the workspace's.
    static const zxArray* variable(const std::string& name);

private:
    struct stateC;
    std::unique_ptr<stateC> state;
};

}  // namespace zelmar

#endif
