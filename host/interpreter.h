// interpreter.h: runs parsed command lines: the workspace variables, calls and displays.
#ifndef ZELMAR_HOST_INTERPRETER_H
#define ZELMAR_HOST_INTERPRETER_H

#include <map>
#include <string>

#include "host/command_parser.h"
#include "zelmar.h"

namespace zelmar {

class hostCoreC;

// Host thread only. Runs inside the entry of the command, so the arrays made for arguments are that
// entry's temporaries; assigned values move into the workspace.
class interpreterC {
public:
    explicit interpreterC(hostCoreC& host) : host(host) {}
    ~interpreterC();

    // Runs every statement of the line; the first failure unwinds, an exit ends the line.
    void run(const std::string& line);
    const zxArray* variable(const std::string& name) const;
    void clear();  // destroys every variable

private:
    void statement(const statementC& st);
    // A value for an argument: a new temporary, or a variable's own array (owned stays false).
    const zxArray* evaluate(const expressionC& e);
    zxArray* literal(const expressionC& e);
    void assign(const std::string& name, zxArray* value, bool quiet);

    hostCoreC& host;
    std::map<std::string, zxArray*> variables;
};

}  // namespace zelmar

#endif
