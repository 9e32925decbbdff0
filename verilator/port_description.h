// portDescriptionC: the ports of every module instance of a Verilated design, as the build described
// them from Verilator's XML output of the same sources (cmake/describe_ports.py).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tresso::verilator {

// The build's description of one port, as cmake/describe_ports.py writes it.
struct describedPortC {
    enum kindC { bits, integer, time, real };  // what the declaration says beyond its bits
    const char* name;
    int direction;  // 1 input, 2 output, 3 inout
    kindC kind;
    // Where a value that the function drives into the port goes for the design to see it: the
    // variable of an input's connection in the parent (a port's own copy would be overwritten from
    // it), else the port's own. The scope is written as its components separated by spaces.
    const char* driverScope;
    const char* driverName;
    // Why the function cannot drive the port (its connection is an expression), or null.
    const char* refusal;
};

struct describedInstanceC {
    const char* path;  // its components separated by spaces: "tb gen[0] u"
    const describedPortC* ports;
    int count;
};

// Registers the build's description, before main() runs.
void describePorts(const describedInstanceC* instances, int count, bool unitsKnown);

// A Verilated model keeps the directions of its top-level ports only, and its symbol table lists a
// sub-instance's ports among its other signals, by name, with neither their declaration order nor
// their declared types.
class portDescriptionC {
public:
    struct portC {
        std::string name;
        int direction = 1;
        describedPortC::kindC kind = describedPortC::bits;
        std::string driverScope;  // the model's scope name, as scopeName() gives it
        std::string driverName;
        std::string refusal;
    };

    // The description the build registered; null when there is none.
    static const portDescriptionC* registered();

    // The ports of the instance with this model scope name (scopeName()), in declaration order;
    // null when the design has no such instance.
    const std::vector<portC>* ports(const std::string& scope) const;
    // Whether the model keeps each instance's own time unit (verilated with -fno-inline).
    bool unitsKnown() const { return knowsUnits; }

private:
    friend void describePorts(const describedInstanceC*, int, bool);
    std::map<std::string, std::vector<portC>> instances;
    bool knowsUnits = false;
};

// The Verilog hierarchical name tb.gen[0].u or tb.\esc.name  split into its components ("tb",
// "gen[0]", "u"), escaped identifiers without their backslash; empty when the name is malformed.
std::vector<std::string> nameComponents(const std::string& name);
// The model's name of the scope with these components, as Verilator spells it: tb.gen__BRA__0__KET__.u.
std::string scopeName(const std::vector<std::string>& components);

}  // namespace tresso::verilator
