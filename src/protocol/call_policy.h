// callPolicyC: which Zelmar functions the simulators of one server may have called.
#pragma once

#include <memory>
#include <set>
#include <string>

namespace vindar {

// The name under which Zelmar knows the server's own command. A simulator that could have it called
// would start, stop or replace the server from inside one of its calls, for every connection at once.
inline constexpr const char* ownCommandName = "vindar";

// The text that ends a connection because the server's rules refuse what the simulator asked for,
// rather than because the simulator broke the protocol. The shared-memory server, which records no
// other end of a connection, logs these too: the user must learn why a simulator was turned away.
class refusalC : public std::string {
public:
    explicit refusalC(std::string text) : std::string(std::move(text)) {}
};

// Never the server's own command; and, when the server was started with a list of functions, only
// the functions on it. Fixed before the server starts and shared by its connections (which may
// outlive the server), so it is never changed and needs no lock.
class callPolicyC {
public:
    // Any function but the server's own command.
    callPolicyC() = default;
    // Only the names given; none of them may be the server's own command.
    explicit callPolicyC(std::set<std::string> allowed);

    // Throws refusalC unless a simulator may have the named function called. The protocol checks
    // every name that can reach Zelmar: the registered name, a new name, and the one-call name of a
    // call under another name, so that a name left off the list has no way in.
    void check(const std::string& name) const;

    // Reads the value of the 'functions' start option: function names, separated by commas, blanks
    // around each allowed. Fails with a text for an empty list, an entry that is no function name,
    // and the server's own command.
    static std::set<std::string> parseList(const std::string& text);

    // The policy of a server started without a list.
    static const std::shared_ptr<const callPolicyC>& anyFunction();

private:
    bool limited = false;
    std::set<std::string> allowed;
};

}  // namespace vindar
