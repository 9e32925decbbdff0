// callPolicyC: which Zelmar functions the simulators of one server may have called.
#include "protocol/call_policy.h"

#include <utility>

namespace vindar {

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Compared without regard to case: on a system whose file names ignore case, Zelmar finds the
// module under any spelling of its name.
bool isOwnCommand(const std::string& name) {
    const std::string own = ownCommandName;
    if (name.size() != own.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lowered(name[i]) != own[i]) return false;
    return true;
}

// A name as Zelmar's function table has it: a letter, then letters, digits and underscores.
bool isFunctionName(const std::string& name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

const char* const listRequired = "'Functions' option requires a comma-separated list of function names";

}  // namespace

callPolicyC::callPolicyC(std::set<std::string> names) : limited(true), allowed(std::move(names)) {}

void callPolicyC::check(const std::string& name) const {
    // Zelmar takes the name as a C text: what follows a NUL byte is never part of the call.
    const std::string called = name.substr(0, name.find('\0'));
    if (isOwnCommand(called))
        throw refusalC("Function '" + called + "' is the server's own command, which a simulator may not call");
    if (limited && allowed.count(called) == 0)
        throw refusalC("Function '" + called + "' is not among the functions this server lets simulators call");
}

std::set<std::string> callPolicyC::parseList(const std::string& text) {
    std::set<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string entry =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (entry.empty()) throw std::string(listRequired);
        if (!isFunctionName(entry))
            throw std::string(listRequired) + ": '" + entry + "' is no function name";
        if (isOwnCommand(entry))
            throw "'Functions' option cannot allow '" + entry + "', the server's own command";
        names.insert(entry);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

const std::shared_ptr<const callPolicyC>& callPolicyC::anyFunction() {
    static const auto* any = new std::shared_ptr<const callPolicyC>(std::make_shared<callPolicyC>());
    return *any;
}

}  // namespace vindar
