// portDescriptionC: the ports of every module instance of a Verilated design, as Verilator's XML
// output describes them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tresso::verilator {

// A Verilated model keeps the directions of its top-level ports only, and its symbol table lists a
// sub-instance's ports among its other signals, by name. Verilator's XML output (--xml-only) of the
// same sources still knows every module's ports, in declaration order, with their directions and
// declared types; the build embeds it, so that a sub-instance can be bound as the top can.
class portDescriptionC {
public:
    enum class directionKind { input = 1, output = 2, inout = 3 };
    // What the declaration says beyond its bits: integer and time variables are carried as numbers.
    enum class declaredKind { bits, integer, time, real };

    struct portC {
        std::string name;
        directionKind direction = directionKind::input;
        declaredKind kind = declaredKind::bits;
    };

    // Reads the XML text; throws a text when it is not Verilator's description of a design.
    static portDescriptionC parse(const std::string& xml);

    // The ports of the instance with this hierarchical name (fir_tb.model), in declaration order;
    // null when the design has no such instance.
    const std::vector<portC>* ports(const std::string& instance) const;
private:
    std::map<std::string, std::vector<portC>> instances;
};

}  // namespace tresso::verilator
