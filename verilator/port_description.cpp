// portDescriptionC: the ports of every module instance of a Verilated design, as Verilator's XML
// output describes them.
#include "verilator/port_description.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tresso::verilator {

namespace {

// Reads the port description with a small tag scanner instead of a full XML parser: parse() goes
// from one '<' to the next, readTag() splits each tag into name and attributes, and text between
// tags is ignored. Ports are gathered by module and cells by instance, and the two are joined only
// after the scan, so their order in the text does not matter. The result answers lookups by
// instance name; faults in the text are thrown as std::string.
struct tagC {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool closing = false;      // </name>
    bool selfClosing = false;  // <name ... />
};

// Replaces the five predefined XML entities and keeps other text as it stands, numeric references
// included. The output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
std::string unescape(const std::string& text) {
    static const std::pair<const char*, char> entities[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& [entity, c] : entities)
                if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += c;
                    // One less than the entity's length, because the loop's own ++i takes the last
                    // step.
                    i += std::char_traits<char>::length(entity) - 1;
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += text[i];
    }
    return out;
}

// The text between '<' and '>' of one tag, read into its name and attributes.
tagC readTag(const std::string& body) {
    tagC tag;
    std::size_t i = 0;
    if (i < body.size() && body[i] == '/') {
        tag.closing = true;
        ++i;
    }
    // The slash ends a name too, so "netlist/" gives "netlist". Without a delimiter nameEnd is
    // npos, the name is the whole rest and the attribute loop is not entered.
    const std::size_t nameEnd = body.find_first_of(" \t\r\n/", i);
    tag.name = body.substr(i, nameEnd == std::string::npos ? std::string::npos : nameEnd - i);
    tag.selfClosing = !body.empty() && body.back() == '/';
    i = nameEnd;
    while (i != std::string::npos && i < body.size()) {
        const std::size_t keyStart = body.find_first_not_of(" \t\r\n/", i);
        if (keyStart == std::string::npos)
            break;
        const std::size_t equals = body.find('=', keyStart);
        // Attributes are read only in the form key="value"; at anything else the reading stops and
        // the attributes found so far are kept.
        if (equals == std::string::npos || equals + 1 >= body.size() || body[equals + 1] != '"')
            break;
        const std::size_t valueEnd = body.find('"', equals + 2);
        if (valueEnd == std::string::npos)
            throw std::string("the port description has an unterminated attribute");
        // The value starts two characters after the key's end, past '=' and the quote. In dir="in"
        // taken alone, equals is 3 and valueEnd 7, so the length is 7 - 3 - 2 = 2.
        tag.attributes[body.substr(keyStart, equals - keyStart)] = unescape(body.substr(equals + 2, valueEnd - equals - 2));
        i = valueEnd + 1;
    }
    return tag;
}

// A missing attribute and an empty one both read as "", which lets parse() test for presence with
// empty().
std::string attribute(const tagC& tag, const char* key) {
    const auto it = tag.attributes.find(key);
    return it != tag.attributes.end() ? it->second : std::string();
}

}  // namespace

portDescriptionC portDescriptionC::parse(const std::string& xml) {
    struct pinC {
        long index;
        portC port;
    };
    std::map<std::string, std::vector<pinC>> modules;  // module name to its ports
    std::vector<std::pair<std::string, std::string>> cells;  // instance to module
    // Serves two purposes: checking that closing tags match, and telling a tag's parent.
    std::vector<std::string> open;  // names of the elements enclosing the position
    std::string module;             // the module whose body is being read
    bool sawNetlist = false;

    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at)) {
        // Comments are skipped before the search for '>', since they may hold angle brackets
        // themselves. One that never ends moves the position to the end of the text, which stops
        // the scan.
        if (xml.compare(at, 4, "<!--") == 0) {
            const std::size_t end = xml.find("-->", at);
            at = end == std::string::npos ? xml.size() : end + 3;
            continue;
        }
        const std::size_t end = xml.find('>', at);
        if (end == std::string::npos)
            throw std::string("the port description ends inside a tag");
        const std::string body = xml.substr(at + 1, end - at - 1);
        // Moved past the tag before the branches below, so that each continue still makes
        // progress.
        at = end + 1;
        if (body.empty() || body[0] == '?' || body[0] == '!')
            continue;
        const tagC tag = readTag(body);
        if (tag.closing) {
            if (open.empty() || open.back() != tag.name)
                throw "the port description closes " + tag.name + " where it is not open";
            if (tag.name == "module")
                module.clear();
            open.pop_back();
            continue;
        }
        // Taken before this tag is pushed, so it names the enclosing element and not the tag
        // itself.
        const std::string parent = open.empty() ? std::string() : open.back();
        if (tag.name == "netlist") {
            sawNetlist = true;
        } else if (tag.name == "cell" && !attribute(tag, "hier").empty()) {
            // Only the module's name is kept here, because its ports may not have been read yet.
            cells.emplace_back(attribute(tag, "hier"), attribute(tag, "submodname"));
        } else if (tag.name == "module") {
            module = attribute(tag, "name");
            modules[module];
        } else if (tag.name == "var" && parent == "module" && !module.empty() && !attribute(tag, "dir").empty()) {
            // Only a module's own declarations: a function's arguments have directions too, one level
            // further in.
            const std::string dir = attribute(tag, "dir");
            portC port;
            port.name = attribute(tag, "name");
            if (dir == "input")
                port.direction = directionKind::input;
            else if (dir == "output")
                port.direction = directionKind::output;
            else if (dir == "inout")
                port.direction = directionKind::inout;
            else
                throw "port " + port.name + " of " + module + " has the direction " + dir + ", which the binding does not know";
            const std::string type = attribute(tag, "vartype");
            if (type == "integer" || type == "int")
                port.kind = declaredKind::integer;
            else if (type == "time")
                port.kind = declaredKind::time;
            else if (type == "real" || type == "realtime")
                port.kind = declaredKind::real;
            const std::string pin = attribute(tag, "pinIndex");
            // A port without pinIndex gets index 0 and so sorts ahead of those with positive ones.
            modules[module].push_back({pin.empty() ? 0 : std::strtol(pin.c_str(), nullptr, 10), port});
        }
        // A self-closing tag has no end tag to pop it; pushed, it would make the next closing tag
        // fail the match above.
        if (!tag.selfClosing)
            open.push_back(tag.name);
    }
    if (!sawNetlist)
        throw std::string("the port description is not Verilator's XML output of a design");

    portDescriptionC description;
    // The stable sort leaves ports with equal indexes in the order of the text: a(2), b(1), c(1)
    // becomes b, c, a.
    for (auto& [name, pins] : modules)
        std::stable_sort(pins.begin(), pins.end(), [](const pinC& a, const pinC& b) { return a.index < b.index; });
    for (const auto& [instance, moduleName] : cells) {
        // The entry is made even if the module is not found or has no ports, so ports() then
        // answers an empty list, not null.
        std::vector<portC>& ports = description.instances[instance];
        if (auto it = modules.find(moduleName); it != modules.end())
            for (const pinC& pin : it->second)
                ports.push_back(pin.port);
    }
    return description;
}

// Null means that the description has no such instance. The pointer leads into this object and
// must not outlive it.
const std::vector<portDescriptionC::portC>* portDescriptionC::ports(const std::string& instance) const {
    const auto it = instances.find(instance);
    return it != instances.end() ? &it->second : nullptr;
}

}  // namespace tresso::verilator
